#!/usr/bin/env bash
# Builds dialsift (release preset) if needed and runs the local search on the example list
# in a scratch folder, so the repository's own copies are never rewritten.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/require-packages.sh
require_packages cmake ninja-build g++ libarchive-dev

if [[ ! -f build/release/CMakeCache.txt ]]; then
  cmake --preset release
fi
cmake --build --preset release --target dialsift

work=$(mktemp -d "${TMPDIR:-/tmp}/dialsift-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

cp examples/njbbs.txt examples/dialsift.xch "$work/"
cd "$work"

echo "\$ cat dialsift.xch"
tr -d '\r' < dialsift.xch
echo
echo "\$ dialsift njbbs.txt"
status=0
"$root/build/release/dialsift" njbbs.txt || status=$?
echo
if [[ -f njbbs.LOC ]]; then
  echo "\$ cat njbbs.LOC"
  # The result file has CR LF line ends, as the list has.
  tr -d '\r' < njbbs.LOC
fi
exit "$status"
