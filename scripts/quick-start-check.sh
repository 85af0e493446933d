#!/usr/bin/env bash
# The README's quick start, as a newcomer runs it, on a copy of the sources in a folder of its
# own: `cmake --preset default && cmake --build --preset default`, then `ari` in examples/ on the
# example answers. Checks that the build made the two programs and nothing else (no test
# program), that `ari --version` answers, and that the example run ends with exit code 0 and
# writes the SAS program. Runs after scripts/setup.sh; leaves the source tree's build/ alone.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

work=$(mktemp -d "${TMPDIR:-/tmp}/ari-quick-start.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The sources as a fresh clone holds them: no build tree, no repository data.
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$work" -xf -

cd "$work"
cmake --preset default >/dev/null
cmake --build --preset default

# Every executable file the build made, outside CMake's own scratch folders.
built=$(cd build/default && find . -type f -perm -u+x ! -path '*/CMakeFiles/*' | sed 's|^\./||' |
        LC_ALL=C sort | tr '\n' ' ')
expected="fit/ari-fit host/ari "
if [ "$built" != "$expected" ]; then
  echo "quick-start-check: the build made '$built', expected the two programs '$expected'" >&2
  exit 1
fi
echo "quick start: the build made the two programs and no test program (${built% })"

version=$(build/default/host/ari --version)
echo "quick start: ari --version: $version"

rm -f examples/d/data/map/*sas.sas
(cd examples && LC_ALL=C ../build/default/host/ari <answers.txt >/dev/null 2>&1)
[ -s examples/d/data/map/expsas.sas ] || {
  echo "quick-start-check: ari wrote no SAS program on the example answers" >&2
  exit 1
}
echo "quick start: ari on the example answers: exit code 0, expsas.sas written"
