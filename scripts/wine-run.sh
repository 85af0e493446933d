#!/usr/bin/env bash
# Runs the Windows program under wine as the end-to-end tests run the native one.
#
#   scripts/wine-run.sh PATH/TO/ari.exe [ARGUMENT...]
#
# The current folder is the test's folder; its d/ subfolder becomes drive D: for the run.
# Standard input, output and error pass through; the exit code is the program's.
#
# The wine prefix lives in $ARI_WINEPREFIX (default $HOME/.cache/ari-wine) and is made once. Runs
# that share a prefix take turns, since drive D: belongs to the prefix.
set -euo pipefail

if [ "$#" -lt 1 ]; then
  echo "usage: $0 PATH/TO/ari.exe [ARGUMENT...]" >&2
  exit 2
fi
program=$1
shift

prefix=${ARI_WINEPREFIX:-${HOME:?HOME or ARI_WINEPREFIX must be set}/.cache/ari-wine}
export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDEBUG=-all
# No downloads of the .NET and HTML engines, and no questions about them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# No display, so that no window waits for a user; ARI_WINE_DISPLAY gives one to tests that
# answer their windows themselves.
unset DISPLAY WAYLAND_DISPLAY
if [ -n "${ARI_WINE_DISPLAY:-}" ]; then export DISPLAY=$ARI_WINE_DISPLAY; fi

if command -v wine >/dev/null 2>&1; then
  wine_command=(wine)
elif [ -x /usr/lib/wine/wine64 ]; then
  wine_command=(/usr/lib/wine/wine64)
else
  echo "$0: wine is not installed" >&2
  exit 127
fi

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9

if [ ! -f "$prefix/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 9>&-
  wineserver -w 9>&-
fi

ln -sfn "$PWD/d" "$prefix/dosdevices/d:"

# A wine server started by wine itself, and the session's system programs (services, explorer,
# devices) started with it, would inherit the program's standard output and error, and a caller
# reading them would wait until the session ends. The session is started here, apart from them,
# and stays for half a minute after the last run.
if wineserver -p30 </dev/null >/dev/null 2>&1 9>&-; then
  "${wine_command[@]}" wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi

# The lock stays with this script only (fd 9 is closed for wine and its server).
status=0
"${wine_command[@]}" "$program" "$@" 9>&- || status=$?
exit "$status"
