#!/usr/bin/env bash
# Windows CI: builds ari.exe with MinGW-w64 and runs, under wine,
#   (a) the end-to-end tests against ari.exe (the same transcripts as the native build), and
#   (b) the Windows-only platform tests (tests/windows), and
#   (c) the platform's contract tests (tests/contract) on the Win32 file system and console host,
#   (d) ari-fit.exe's table on a redirected standard output, which has LF line ends, and
#   (e) ari-fit.exe started as Explorer starts it, in a console window of its own (a double-click,
#       a SAS program dropped on it), and from a console it shares (tests/windows).
# All run as an ordinary user (aritest when this script runs as root): wine run by root may
# write read-only files. Expects the default preset's build (build/default) to hold the
# end-to-end test program; builds it when it is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
export DEBIAN_FRONTEND=noninteractive

source "$source_dir/scripts/packages.sh"

step() { printf '\n== %s (%ds)\n' "$1" "$SECONDS"; }

step "packages"
install_packages cmake make python3 g++-mingw-w64-x86-64 wine wine64 googletest xvfb

step "ari.exe (preset mingw)"
cmake --preset mingw
cmake --build --preset mingw
ari_exe=$source_dir/build/mingw/host/ari.exe
fit_exe=$source_dir/build/mingw/fit/ari-fit.exe
windows_tests=$source_dir/build/mingw/tests/windows/win32_platform_tests.exe
window_tests=$source_dir/build/mingw/tests/windows/ari_fit_window_tests.exe

step "contract tests (preset mingw-contract: GoogleTest from its sources)"
cmake --preset mingw-contract
cmake --build --preset mingw-contract
contract_tests=$source_dir/build/mingw-contract/tests/windows/win32_contract_tests.exe

e2e_tests=$source_dir/build/default/tests/e2e/ari_e2e_tests
if [ ! -x "$e2e_tests" ]; then
  step "end-to-end test program (preset default)"
  cmake --preset default
  cmake --build --preset default --target ari_e2e_tests
fi

# The user the tests run as, and a folder of theirs holding what they run.
source "$source_dir/scripts/wine-user.sh"
stage=$(mktemp -d /tmp/ari-windows-ci.XXXXXX)
cleanup() {
  "${as_user[@]}" WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  rm -rf "$stage"
}
prefix=${ARI_WINEPREFIX:-$test_home/.cache/ari-wine}
trap cleanup EXIT
cp "$ari_exe" "$fit_exe" "$windows_tests" "$window_tests" "$contract_tests" "$e2e_tests" \
  "$source_dir/scripts/wine-run.sh" "$stage/"
mkdir -p "$stage/work" "$stage/fit"
python3 "$source_dir/scripts/hard_fit_blocks.py" "$stage/fit" 1
chown -R "$test_user" "$stage"
chmod 755 "$stage"

failed=0

step "Windows-only platform tests (wine prefix $prefix; made on first use)"
# The console tests need console windows, which wine makes only on a display: a virtual one
# (Xvfb) when it is installed; without it they are skipped. The wine session started on that
# display ends with it, before the end-to-end tests, which run without one.
display=
if command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=:$n; break; fi
  done
fi
xvfb_pid=
if [ -n "$display" ]; then
  Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
fi
(cd "$stage/work" &&
  "${as_user[@]}" ARI_WINEPREFIX="$prefix" ARI_EXPECT_ROUTINE_NAMES=1 ARI_WINE_DISPLAY="$display" \
    "$stage/wine-run.sh" "$stage/win32_platform_tests.exe") || failed=1

step "ari-fit.exe in a console window of its own, as Explorer starts it"
# Needs the console windows of the display too; ari_fit_window_tests.exe runs the ari-fit.exe
# beside it.
if [ -n "$display" ]; then
  (cd "$stage/work" &&
    "${as_user[@]}" ARI_WINEPREFIX="$prefix" ARI_WINE_DISPLAY="$display" \
      "$stage/wine-run.sh" "$stage/ari_fit_window_tests.exe") || failed=1
else
  echo "skipped: no virtual display (Xvfb), so no console windows"
fi
if [ -n "$xvfb_pid" ]; then
  "${as_user[@]}" WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  "${as_user[@]}" WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
fi

step "contract tests of the Win32 file system and console window host under wine"
(cd "$stage/work" &&
  "${as_user[@]}" ARI_WINEPREFIX="$prefix" \
    "$stage/wine-run.sh" "$stage/win32_contract_tests.exe") || failed=1

step "end-to-end tests against ari.exe under wine"
(cd "$stage" &&
  "${as_user[@]}" ARI_WINEPREFIX="$prefix" ARI_E2E_BINARY="$stage/ari.exe" \
    ARI_E2E_RUNNER="$stage/wine-run.sh" "$stage/ari_e2e_tests") || failed=1

step "ari-fit.exe: the table on a redirected standard output has LF line ends"
(cd "$stage/fit" &&
  "${as_user[@]}" ARI_WINEPREFIX="$prefix" "$stage/wine-run.sh" "$stage/ari-fit.exe" hard1.sas \
    >table.txt) || { echo "ari-fit.exe failed"; failed=1; }
table_lines=$(grep -c '' "$stage/fit/table.txt" || true)
table_crs=$(tr -cd '\r' <"$stage/fit/table.txt" | wc -c)
echo "table: $table_lines lines, $table_crs CR bytes"
if [ "$table_lines" -ne 61 ] || [ "$table_crs" -ne 0 ]; then
  echo "FAILED: the table should be 61 lines (a header and 60 blocks) with LF line ends only"
  failed=1
fi

step "done"
if [ "$failed" -ne 0 ]; then
  echo "windows-ci: FAILED"
  exit 1
fi
echo "windows-ci: passed"
