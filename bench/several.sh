#!/usr/bin/env bash
# Times several searches in one run of the filter form against the same searches run one
# after another, on one generated list, on every usable core and on one core (taskset).
#
#   bench/several.sh [LINES]                 default 1000000 lines
#   ROUNDS=7 SEED=1994 bench/several.sh 200000
#
# Every command runs once per round, in turn, so that a change in the machine's load falls on
# all of them alike; the table shows the median of the rounds. "one after another" is the sum
# of the medians of the searches run alone.
set -euo pipefail
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

usage() {
  echo "usage: [ROUNDS=n] [SEED=n] $0 [LINES]" >&2
  exit 2
}
(($# <= 1)) || usage
[[ ${1:-} != -* ]] || usage
bench_sizes "${1:-}" 7 || usage

bench_scratch several
bench_generated_list "$root" "$lines" "$seed"

# Each combination: its searches, parted by "|", each the words of one job.
combinations=(
  "--area 908|--area 201"
  "--area 908|--area 201|--area 609|--area 215"
  "--text south|--word fido"
  "--area 908|--number 908-555-1212"
  "--local|--text modem"
  "--classic --area 908|--classic --text south"
  "--classic --local|--classic --area 201"
)

labels=()
commands=()
for combination in "${combinations[@]}"; do
  IFS='|' read -r -a searches <<<"$combination"
  for cores in all 1; do
    set=$all_cores
    [[ $cores == 1 ]] && set=$first_core
    together=()
    for i in "${!searches[@]}"; do
      read -r -a words <<<"${searches[i]}"
      add "$combination|$cores|$i" taskset -c "$set" "$dialsift" "${words[@]}" list.txt
      # --classic is said once for all.
      ((i == 0)) || words=("${words[@]/--classic/}")
      together+=("${words[@]}")
    done
    read -r -a together <<<"${together[*]}"
    add "$combination|$cores|together" taskset -c "$set" "$dialsift" "${together[@]}" list.txt
  done
done

mkdir out
declare -a samples hits
say "list: $lines lines, $(wc -c <list.txt) bytes, seed $seed; $rounds rounds after one warm-up"
for ((round = 0; round <= rounds; round++)); do
  for i in "${!labels[@]}"; do
    timed_run "$i"
    hits[i]=$(wc -l <"out/$i.out")
    ((round > 0)) && samples[i]+=" $elapsed"
  done
  ((round > 0)) && say "round $round of $rounds done"
done

declare -A median_of hits_of
for i in "${!labels[@]}"; do
  median_of[${labels[i]}]=$(median <<<"${samples[i]}")
  hits_of[${labels[i]}]=${hits[i]}
done

echo
echo "Several searches in one run: $lines lines ($(wc -c <list.txt) bytes), seed $seed, median of $rounds rounds"
echo "$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); $usable usable cores"
echo
echo '| searches | cores | one run s | one after another s | x one after another | hit lines (one run / each alone) |'
echo '|---|---:|---:|---:|---:|---|'
for combination in "${combinations[@]}"; do
  IFS='|' read -r -a searches <<<"$combination"
  for cores in all 1; do
    shown=$cores
    [[ $cores == all ]] && shown=$usable
    sum=0
    alone=()
    for i in "${!searches[@]}"; do
      sum=$(awk -v s="$sum" -v m="${median_of["$combination|$cores|$i"]}" 'BEGIN { print s + m }')
      alone+=("${hits_of["$combination|$cores|$i"]}")
    done
    one=${median_of["$combination|$cores|together"]}
    row=$(awk -v o="$one" -v s="$sum" 'BEGIN { printf "%.4f | %.4f | %.2f", o / 1e6, s / 1e6, o / s }')
    each=$(IFS=+; echo "${alone[*]}")
    echo "| ${combination//|/ } | $shown | $row | ${hits_of["$combination|$cores|together"]} / $each |"
  done
done
echo
echo "x one after another: one run's median over the sum of the searches' medians alone."
