#!/usr/bin/env bash
# Reliability checks, after the main test run:
#   1. the whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer (workflow `asan`);
#   2. the libFuzzer targets (preset `fuzz`), each for FUZZ_SECONDS (default 60) from its seeds;
#   3. memcheck over a scripted run of two whole jobs of three experiments: no error, no leak, and
#      the same number of heap allocations for one job as for three.
#
#   scripts/reliability-ci.sh [asan|fuzz|valgrind ...]   (no argument: all three)
#
# Needs: cmake, g++, clang (with its libFuzzer runtime: libclang-rt-dev of the same version),
# libgtest-dev, valgrind. Installs what is missing with apt-get (as root, or with sudo).
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${FUZZ_SECONDS:-60}
steps=("$@")
[ "${#steps[@]}" -gt 0 ] || steps=(asan fuzz valgrind)

source scripts/packages.sh

install_missing() {
  install_packages cmake g++ make libgtest-dev libgmock-dev clang valgrind
  # The libFuzzer runtime comes with the clang version's runtime package.
  local clang_major
  clang_major=$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -1)
  install_packages "libclang-rt-${clang_major}-dev"
}

run_asan() {
  echo "== asan: the test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake --workflow --preset asan
}

run_fuzz() {
  echo "== fuzz: each target for ${fuzz_seconds} s"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz
  local failed=0
  mkdir -p build/fuzz/crashes
  for target in free_input record_output file_names sas_reader fit job fit_cli output_files \
      terminal_host text_encoding; do
    local work=build/fuzz/work/$target log=build/fuzz/work/$target.log
    mkdir -p "$work"
    if build/fuzz/fuzz/fuzz_$target -max_total_time="$fuzz_seconds" -print_final_stats=1 \
        -artifact_prefix=build/fuzz/crashes/ "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
      echo "fuzz_$target: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") executions," \
        "$(sed -n 's/^stat::new_units_added: *//p' "$log") new inputs, no failure"
    else
      echo "fuzz_$target FAILED; its report:"
      grep -E 'fuzzer: |SUMMARY|Test unit written' "$log" | cut -c1-2000
      grep -v '^#' "$log" | tail -40
      failed=1
    fi
  done
  return "$failed"
}

# One scripted run of `jobs` jobs of three experiments (the first three example files) under
# memcheck, in a folder of its own. Prints the "total heap usage" allocation count.
memcheck_jobs() {
  local jobs=$1 folder=$2 program=$3
  rm -rf "$folder" && mkdir -p "$folder/d/data/map"
  cp examples/d/data/map/exp1.ari examples/d/data/map/exp2.ari examples/d/data/map/exp3.ari \
    "$folder/d/data/map/"
  local answers=""
  for ((i = 1; i <= jobs; i++)); do
    answers+=$'exp\n3\n1\n1000\n2\n700\n3\n300\n'
    if [ "$i" -lt "$jobs" ]; then answers+=$'y\n'; else answers+=$'n\n'; fi
  done
  local status=0
  (cd "$folder" && printf '%s' "$answers" | LC_ALL=C valgrind --tool=memcheck --error-exitcode=99 \
    --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    --log-file=memcheck.log "$program" >stdout.txt 2>stderr.txt) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "memcheck: $jobs job(s) exited with $status" >&2
    cat "$folder/memcheck.log" >&2
    return 1
  fi
  # Leaks count as errors (--errors-for-leak-kinds), so the summary covers both.
  if ! grep -q 'ERROR SUMMARY: 0 errors' "$folder/memcheck.log"; then
    echo "memcheck: errors or leaks with $jobs job(s)" >&2
    cat "$folder/memcheck.log" >&2
    return 1
  fi
  if [ ! -s "$folder/d/data/map/expsas.sas" ] || ! grep -q $'^ title \'No.     60 \';\r$' "$folder/d/data/map/expsas.sas"; then
    echo "memcheck: $jobs job(s) did not write the whole SAS program" >&2
    return 1
  fi
  sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$folder/memcheck.log" | tr -d ,
}

run_valgrind() {
  echo "== valgrind: memcheck over whole jobs"
  cmake --preset default >/dev/null
  cmake --build --preset default --target ari
  local program=$PWD/build/default/host/ari folder
  folder=$(mktemp -d "${TMPDIR:-/tmp}/ari-memcheck-XXXXXX")
  local two one three
  two=$(memcheck_jobs 2 "$folder/two" "$program")
  echo "two jobs of three experiments: no error, no leak ($two heap allocations)"
  one=$(memcheck_jobs 1 "$folder/one" "$program")
  three=$(memcheck_jobs 3 "$folder/three" "$program")
  echo "heap allocations: $one for one job, $three for three jobs"
  rm -rf "$folder"
  if [ "$one" != "$three" ]; then
    echo "valgrind: the heap allocations grow with the number of jobs" >&2
    return 1
  fi
}

install_missing
for step in "${steps[@]}"; do
  case "$step" in
    asan) run_asan ;;
    fuzz) run_fuzz ;;
    valgrind) run_valgrind ;;
    *) echo "unknown step: $step (asan, fuzz or valgrind)" >&2; exit 2 ;;
  esac
done
echo "reliability checks passed: ${steps[*]}"
