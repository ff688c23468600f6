#!/usr/bin/env bash
# What an archive costs: the peak memory and the time of the filter form on a zip with one
# member of SIZE (2 GiB by default) of board lines, alone and inside two more zips (stored),
# on one thread and on every core; and the time of a lone .gz list of a quarter of SIZE,
# whose gzip CRC the program checks, against the same list read plainly.
#
#   bench/archives.sh [SIZE_MIB]         default 2048
set -euo pipefail

size_mib=${1:-2048}
if [[ ! $size_mib =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [SIZE_MIB]" >&2
  exit 2
fi
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
bench_scratch archives
install_package zip zip || exit 1
install_package /usr/bin/time time || exit 1
bench_build "$root" dialsift generate_list

say "making a zip of one member of $size_mib MiB"
line='SOUTH JERSEY BBS     (908) 231-1234   14.4  24hrs'
{ yes "$line" || true; } | head -c "$((size_mib << 20))" >"$work/BIG.TXT"
(cd "$work" && zip -q -1 big.zip BIG.TXT && zip -q -0 mid.zip big.zip && zip -q -0 outer.zip mid.zip)
head -c "$((size_mib << 18))" "$work/BIG.TXT" >"$work/quarter.txt"
gzip -1 -c "$work/quarter.txt" >"$work/quarter.gz"
rm -f -- "$work/BIG.TXT"

printf '| %-36s | %8s | %14s |\n' "run" "seconds" "peak RSS (KiB)"
printf '|%s|%s|%s|\n' "--------------------------------------" "----------" "----------------"
measure() {  # label, arguments...
  local label=$1 report
  shift
  report=$({ /usr/bin/time -f '%e %M' "$dialsift" "$@" >/dev/null; } 2>&1 | tail -n 1)
  printf '| %-36s | %8s | %14s |\n' "$label" "${report% *}" "${report#* }"
}
cd "$work"
for threads in 1 "$(nproc)"; do
  measure "member of $size_mib MiB, -j $threads" --area 908 -c -j "$threads" big.zip
  measure "the same 3 zips deep, -j $threads" --area 908 -c -j "$threads" outer.zip
done
measure "plain list of $((size_mib / 4)) MiB" --area 908 -c -j 1 quarter.txt
measure "the same as .gz (CRC checked)" --area 908 -c -j 1 quarter.gz
