#!/usr/bin/env bash
# Package CI: builds the Debian package (preset deb, from build/default) and the Windows ZIP
# (preset zip, from build/mingw), and checks them as a user would use them:
#   1. each package holds exactly the files of scripts/package-contents/{deb,zip}.txt, and its
#      name, like ari-fit --version, carries the version of project(VERSION ...);
#   2. the .deb names a package for every shared library its programs load; installed with
#      dpkg -i, its ari run on a copy of its example series with the example answers writes the
#      same SAS program and transcript as the build tree's ari; its manual pages are found by man
#      and format without a warning; then it is removed again;
#   3. the ZIP's ari.exe, run under wine on its own example series (the folder data\map copied to
#      drive d:, as its try-it note says), writes the same SAS program; its ari-fit.exe shows the
#      version and fits that program.
# cpack builds the whole build tree first; after the test workflow and scripts/windows-ci.sh both
# are built already. Runs as root (wine then as the user aritest, as scripts/windows-ci.sh does)
# or with sudo.
# Installs what is missing with apt-get. The installed package is removed on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
export DEBIAN_FRONTEND=noninteractive

source "$source_dir/scripts/packages.sh"

step() { printf '\n== %s (%ds)\n' "$1" "$SECONDS"; }
fail() { echo "package-ci: $*" >&2; failed=1; }
failed=0

step "packages"
install_packages cmake make g++ dpkg-dev binutils groff-base man-db g++-mingw-w64-x86-64 wine \
  wine64

version=$(sed -n 's/^project(ari VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package-ci: no version in CMakeLists.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb=build/packages/ari_${version}-1_${arch}.deb
zip=build/packages/ari-${version}-win64.zip
echo "version $version: $deb, $zip"

step "Debian package (preset deb)"
cmake --preset default >/dev/null
cmake --build --preset default
rm -f build/packages/ari_*.deb build/packages/ari-*.zip
cpack --preset deb
[ -f "$deb" ] || { echo "package-ci: cpack made no $deb" >&2; exit 1; }

step "Windows ZIP (preset zip)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw
cpack --preset zip
[ -f "$zip" ] || { echo "package-ci: cpack made no $zip" >&2; exit 1; }

stage=$(mktemp -d /tmp/ari-package-ci.XXXXXX)
chmod 755 "$stage"
installed=0
cleanup() {
  if [ "$installed" -eq 1 ]; then "${sudo_cmd[@]}" dpkg -r ari >/dev/null || true; fi
  if [ -n "${as_user+x}" ]; then
    "${as_user[@]}" WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  fi
  rm -rf "$stage"
}
trap cleanup EXIT

# Compares a package's file list (on standard input) with the expected one.
compare_contents() {
  local name=$1 expected=$source_dir/scripts/package-contents/$1.txt
  LC_ALL=C sort >"$stage/$name.contents"
  if diff -u "$expected" "$stage/$name.contents"; then
    echo "$name: $(wc -l <"$expected") files, as expected"
  else
    fail "$name: the package's files differ from $expected (- missing, + extra)"
  fi
}

step "contents"
dpkg-deb --fsys-tarfile "$deb" | tar -tf - | grep -v '/$' | sed 's|^\./|/|' | compare_contents deb
mkdir "$stage/zip"
(cd "$stage/zip" && cmake -E tar xf "$source_dir/$zip")
top=ari-${version}-win64
if [ "$(ls "$stage/zip")" != "$top" ]; then
  fail "zip: expected one folder $top at the top, found: $(ls "$stage/zip" | tr '\n' ' ')"
fi
(cd "$stage/zip" && find . -type f | sed 's|^\./[^/]*/||') | compare_contents zip
# The zip's texts as Notepad reads them: the UTF-8 byte order mark, valid UTF-8, CR LF line ends.
for text in README.txt examples/try-it.txt; do
  file=$stage/zip/$top/$text
  [ -f "$file" ] || continue
  line_feeds=$(tr -cd '\n' <"$file" | wc -c)
  lines_ending_in_cr=$(grep -c $'\r$' "$file" || true)
  if [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" != efbbbf ]; then
    fail "zip: $text does not start with the UTF-8 byte order mark"
  elif ! iconv -f UTF-8 -t UTF-8 "$file" >/dev/null 2>&1; then
    fail "zip: $text is not valid UTF-8"
  elif [ "$line_feeds" -eq 0 ] || [ "$lines_ending_in_cr" -ne "$line_feeds" ] ||
       [ "$(tail -c 2 "$file" | od -An -tx1 | tr -d ' ')" != 0d0a ]; then
    fail "zip: $text has lines not ended by CR LF ($lines_ending_in_cr of $line_feeds)"
  else
    echo "zip: $text: byte order mark, UTF-8, $line_feeds lines ending in CR LF"
  fi
done

step "version"
expected_version="ari-fit $version"
build_version=$(build/default/fit/ari-fit --version)
[ "$build_version" = "$expected_version" ] ||
  fail "build tree: ari-fit --version says '$build_version', expected '$expected_version'"
deb_version=$(dpkg-deb -f "$deb" Version)
[ "$deb_version" = "${version}-1" ] || fail "deb: Version '$deb_version', expected '${version}-1'"
echo "ari-fit --version: $build_version; deb Version: $deb_version"

# The reference: the build tree's ari on a copy of the example series with the example answers.
# run_ari FOLDER PROGRAM...: runs PROGRAM in FOLDER on its answers.txt; the transcript goes to
# out.txt, standard error to err.txt, shown when the run fails.
run_ari() {
  local folder=$1
  shift
  if ! (cd "$folder" && LC_ALL=C "$@" <answers.txt >out.txt 2>err.txt); then
    fail "$* in $folder ended with an error:"
    cat "$folder/err.txt" >&2
  fi
}
mkdir "$stage/reference"
cp -r examples/answers.txt examples/d "$stage/reference/"
rm -f "$stage"/reference/d/data/map/*sas.sas
run_ari "$stage/reference" "$source_dir/build/default/host/ari"
reference_sas=$stage/reference/d/data/map/expsas.sas
[ -s "$reference_sas" ] || { echo "package-ci: the build tree's ari wrote no SAS program" >&2; exit 1; }

step "the .deb installed"
"${sudo_cmd[@]}" dpkg -i --path-include='/usr/share/man/man1/ari*' \
  --path-include='/usr/share/doc/ari/*' "$deb"
installed=1

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The package names of Depends, one a line (versions and alternatives taken apart).
depended_on=$(sed 's/([^)]*)//g; s/[,|]/\n/g' <<<"$depends" | tr -d ' ')
for library in $(ldd /usr/bin/ari /usr/bin/ari-fit | awk '$2 == "=>" && $3 ~ /^\// { print $3 }' |
                 sort -u); do
  owner=$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(readlink -f "$library")" 2>/dev/null ||
          dpkg -S "/usr$library" 2>/dev/null || true)
  owner=${owner%%:*}
  if [ -z "$owner" ]; then
    fail "deb: no package owns $library, which the programs load"
  elif ! grep -Fxq "$owner" <<<"$depended_on"; then
    fail "deb: the programs load $library of $owner, which Depends does not name"
  fi
done

installed_version=$(/usr/bin/ari-fit --version)
[ "$installed_version" = "$expected_version" ] ||
  fail "installed ari-fit --version says '$installed_version'"

mkdir "$stage/installed"
cp -r /usr/share/doc/ari/examples/. "$stage/installed/"
run_ari "$stage/installed" /usr/bin/ari
if cmp "$reference_sas" "$stage/installed/d/data/map/expsas.sas" &&
   cmp "$stage/reference/out.txt" "$stage/installed/out.txt"; then
  echo "installed ari: SAS program ($(wc -c <"$reference_sas") bytes) and transcript as the build tree's"
else
  fail "installed ari: the SAS program or the transcript differs from the build tree's"
fi
if ! /usr/bin/ari-fit "$stage/installed/d/data/map/expsas.sas" >/dev/null; then
  fail "installed ari-fit could not fit the SAS program"
fi

for page in ari ari-fit; do
  path=$(MANPATH=/usr/share/man man -w "$page" 2>/dev/null || true)
  [ "$path" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page: '$path'"
  # man itself drops privileges for formatting; its sandbox is not wanted in containers.
  {
    MAN_DISABLE_SECCOMP=1 MANWIDTH=80 man --warnings=w -l "/usr/share/man/man1/$page.1.gz" \
      2>&1 >/dev/null || echo "man failed"
    zcat "/usr/share/man/man1/$page.1.gz" | groff -ww -man -z 2>&1 || echo "groff failed"
  } >"$stage/$page.warnings"
  if [ -s "$stage/$page.warnings" ]; then
    fail "man page $page (man -l, then groff -ww):"
    cat "$stage/$page.warnings" >&2
  else
    echo "man page $page: no warning"
  fi
done

"${sudo_cmd[@]}" dpkg -r ari
installed=0
[ ! -e /usr/bin/ari ] || fail "dpkg -r ari left /usr/bin/ari behind"

step "the ZIP's ari.exe under wine"
# wine run by root may write read-only files: the programs run as an ordinary user.
source "$source_dir/scripts/wine-user.sh"
prefix=${ARI_WINEPREFIX:-$test_home/.cache/ari-wine}
unpacked=$stage/zip/$top
# As the try-it note says: the folder data\map copied to drive d:.
mkdir -p "$stage/windows/d"
cp -r "$unpacked/examples/data" "$stage/windows/d/"
cp "$unpacked/examples/answers.txt" "$stage/windows/"
cp scripts/wine-run.sh "$stage/"
chown -R "$test_user" "$stage/zip" "$stage/windows" "$stage/wine-run.sh"
run_ari "$stage/windows" "${as_user[@]}" ARI_WINEPREFIX="$prefix" "$stage/wine-run.sh" \
  "$unpacked/ari.exe"
if cmp "$reference_sas" "$stage/windows/d/data/map/expsas.sas"; then
  echo "ari.exe: SAS program as the build tree's"
else
  fail "ari.exe: the SAS program differs from the build tree's"
fi
zip_version=$(cd "$stage/windows" &&
  "${as_user[@]}" ARI_WINEPREFIX="$prefix" "$stage/wine-run.sh" "$unpacked/ari-fit.exe" --version |
  tr -d '\r') || true
[ "$zip_version" = "$expected_version" ] || fail "ari-fit.exe --version says '$zip_version'"
(cd "$stage/windows" &&
  "${as_user[@]}" ARI_WINEPREFIX="$prefix" "$stage/wine-run.sh" "$unpacked/ari-fit.exe" \
    'd:\data\map\expsas.sas' >/dev/null </dev/null) || fail "ari-fit.exe could not fit the SAS program"
echo "ari-fit.exe --version: $zip_version"

step "done"
if [ "$failed" -ne 0 ]; then
  echo "package-ci: FAILED"
  exit 1
fi
echo "package-ci: passed"
