#!/usr/bin/env bash
# Same bytes on every platform: builds ari-fit for x86-64 Linux (preset default), for Windows
# (preset mingw, run under wine) and for 64-bit ARM Linux (preset aarch64, static, run under
# qemu-aarch64), runs the three on the same SAS programs (the example's, made by ari from
# examples/answers.txt, and the hard blocks of scripts/hard_fit_blocks.py) and on comparisons of
# two of them (ari-fit compare: the example against a hard file, and two hard files), and compares
# the table (standard output), the CSV, the SVG page, the points, the summary, the long table and
# the exit code of each, the long table of all the inputs in one run, and the table, the CSV, the
# page and the exit code of each comparison, with those of the Linux build, byte for byte. Fails
# on one differing byte, naming the pair and its first differences
# field by field (scripts/fit_output_diff.py).
#
#   bash scripts/fit-platforms-ci.sh [FOLDER]
#
# With FOLDER, the outputs stay there (FOLDER/linux, FOLDER/windows, FOLDER/aarch64); otherwise
# they are made in a temporary folder that is removed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
source scripts/packages.sh
step() { printf '\n== %s (%ds)\n' "$1" "$SECONDS"; }

step "packages"
install_packages cmake make g++ python3 g++-mingw-w64-x86-64 wine wine64 \
  g++-aarch64-linux-gnu qemu-user

step "ari and ari-fit (preset default)"
cmake --preset default >/dev/null
cmake --build --preset default --target ari ari-fit
step "ari-fit.exe (preset mingw)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw --target ari-fit
step "ari-fit for aarch64 (preset aarch64)"
cmake --preset aarch64 >/dev/null
cmake --build --preset aarch64

# The user wine runs as, and a folder of theirs holding the inputs and the outputs.
source "$source_dir/scripts/wine-user.sh"
prefix=${ARI_WINEPREFIX:-$test_home/.cache/ari-wine}
if [ "$#" -ge 1 ]; then
  stage=$(realpath -m "$1")
  rm -rf "$stage"
  mkdir -p "$stage"
  keep=1
else
  stage=$(mktemp -d /tmp/ari-fit-platforms.XXXXXX)
  keep=0
fi
cleanup() {
  "${as_user[@]}" WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  if [ "$keep" -eq 0 ]; then rm -rf "$stage"; fi
}
trap cleanup EXIT

step "inputs: the example's SAS program and the generated hard blocks"
mkdir -p "$stage/example" "$stage/inputs"
cp -r examples/answers.txt examples/d "$stage/example/"
(cd "$stage/example" && "$source_dir/build/default/host/ari" <answers.txt >/dev/null)
cp "$stage/example/d/data/map/expsas.sas" "$stage/inputs/"
python3 scripts/hard_fit_blocks.py "$stage/inputs"
inputs=()
for f in "$stage"/inputs/*.sas; do inputs+=("$(basename "$f" .sas)"); done
# The comparisons, BASE and OTHER; each one's outputs are named compare-BASE-OTHER.
comparisons=("expsas hard1" "hard2 hard3")
compared=()
for pair in "${comparisons[@]}"; do compared+=("compare-${pair/ /-}"); done

# Each build runs in its own folder on copies of the inputs under the same names, since the page
# shows the input's name.
platforms=(linux windows aarch64)
for p in "${platforms[@]}"; do
  mkdir -p "$stage/$p"
  cp "$stage"/inputs/*.sas "$stage/$p/"
done
cp build/mingw/fit/ari-fit.exe scripts/wine-run.sh "$stage/windows/"
chown -R "$test_user" "$stage"
chmod 755 "$stage"

# run_all PLATFORM COMMAND...: runs COMMAND FILE.sas --csv FILE.csv --svg FILE.svg in the
# platform's folder for every input, the table to FILE.txt, the exit code to FILE.status; then
# COMMAND FILE.sas --points FILE.points.csv --summary FILE.summary.csv --long FILE.long.csv, the
# table to FILE.report.txt, the exit code to FILE.report.status; then every input in one run,
# COMMAND A.sas B.sas ... --partial --long study.long.csv, the tables to study.txt, the exit code
# to study.status.
run_all() {
  local platform=$1 name status
  shift
  for name in "${inputs[@]}"; do
    status=0
    (cd "$stage/$platform" &&
      "$@" "$name.sas" --csv "$name.csv" --svg "$name.svg" >"$name.txt" 2>"$name.err") ||
      status=$?
    echo "$status" >"$stage/$platform/$name.status"
    status=0
    (cd "$stage/$platform" &&
      "$@" "$name.sas" --points "$name.points.csv" --summary "$name.summary.csv" \
        --long "$name.long.csv" >"$name.report.txt" 2>"$name.report.err") || status=$?
    echo "$status" >"$stage/$platform/$name.report.status"
  done
  status=0
  (cd "$stage/$platform" &&
    "$@" "${inputs[@]/%/.sas}" --partial --long study.long.csv >study.txt 2>study.err) ||
    status=$?
  echo "$status" >"$stage/$platform/study.status"
}

# compare_all PLATFORM COMMAND...: runs COMMAND compare BASE.sas OTHER.sas --csv NAME.csv --svg
# NAME.svg for every comparison the same way, NAME being compare-BASE-OTHER.
compare_all() {
  local platform=$1 pair base other name status
  shift
  for pair in "${comparisons[@]}"; do
    read -r base other <<<"$pair"
    name=compare-$base-$other
    status=0
    (cd "$stage/$platform" &&
      "$@" compare "$base.sas" "$other.sas" --csv "$name.csv" --svg "$name.svg" \
        >"$name.txt" 2>"$name.err") ||
      status=$?
    echo "$status" >"$stage/$platform/$name.status"
  done
}

step "x86-64 Linux"
run_all linux "$source_dir/build/default/fit/ari-fit"
compare_all linux "$source_dir/build/default/fit/ari-fit"
step "Windows, under wine (prefix $prefix; made on first use)"
run_all windows "${as_user[@]}" ARI_WINEPREFIX="$prefix" "$stage/windows/wine-run.sh" \
  "$stage/windows/ari-fit.exe"
compare_all windows "${as_user[@]}" ARI_WINEPREFIX="$prefix" "$stage/windows/wine-run.sh" \
  "$stage/windows/ari-fit.exe"
step "aarch64 Linux, under qemu-aarch64"
run_all aarch64 qemu-aarch64 "$source_dir/build/aarch64/fit/ari-fit"
compare_all aarch64 qemu-aarch64 "$source_dir/build/aarch64/fit/ari-fit"

step "comparison with x86-64 Linux"
same=0
differ=0
# The files each build wrote, as names in its folder: FILE.KIND for every input, the run of them
# all, and NAME.KIND for every comparison. A file that neither build wrote (an output of a run
# that failed on both) is the same.
outputs=()
for name in "${inputs[@]}"; do
  for kind in status txt csv svg report.status report.txt points.csv summary.csv long.csv; do
    outputs+=("$name.$kind")
  done
done
outputs+=(study.status study.txt study.long.csv)
for name in "${compared[@]}"; do
  for kind in status txt csv svg; do outputs+=("$name.$kind"); done
done
for p in windows aarch64; do
  for file in "${outputs[@]}"; do
    a=$stage/linux/$file
    b=$stage/$p/$file
    if cmp -s "$a" "$b" || { [ ! -e "$a" ] && [ ! -e "$b" ]; }; then
      same=$((same + 1))
      continue
    fi
    differ=$((differ + 1))
    echo "DIFFERS: $file, linux and $p: $(cmp "$a" "$b" 2>&1 | head -n 1)"
    if [ "${file%status}" != "$file" ]; then
      echo "  exit code $(cat "$a" 2>/dev/null) against $(cat "$b" 2>/dev/null)"
    elif [ -e "$a" ] && [ -e "$b" ]; then
      python3 scripts/fit_output_diff.py "$a" "$b" 6
    fi
  done
done
for p in "${platforms[@]}"; do
  for name in "${inputs[@]/%/.err}" "${inputs[@]/%/.report.err}" study.err \
    "${compared[@]/%/.err}"; do
    if [ -s "$stage/$p/$name" ]; then
      echo "$p, $name: standard error: $(head -c 300 "$stage/$p/$name")"
    fi
  done
done

step "done"
echo "fit-platforms: ${#inputs[@]} inputs, ${#comparisons[@]} comparisons, ${#outputs[@]} files a" \
  "build, $same pairs identical, $differ differing"
if [ "$differ" -ne 0 ]; then
  echo "fit-platforms-ci: FAILED"
  exit 1
fi
echo "fit-platforms-ci: passed"
