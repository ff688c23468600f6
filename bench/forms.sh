#!/usr/bin/env bash
# Times the classic form against the filter form on one generated list, job by job, on every
# usable core and on one core (taskset).
#
#   bench/forms.sh [--baseline BIN] [LINES]     default 1000000 lines
#   ROUNDS=7 SEED=1994 bench/forms.sh 200000
#
# --baseline BIN also times the filter form of another build of dialsift (an earlier commit,
# say) in the same rounds.
#
# Every command runs once per round, in turn, so that a change in the machine's load falls on
# all of them alike; the table shows the median of the rounds and the highest peak resident
# size. Every command writes its hits to a file: the classic form its result file (and its
# console to standard output, also a file), the filter form its standard output.
set -euo pipefail
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

usage() {
  echo "usage: [ROUNDS=n] [SEED=n] $0 [--baseline BIN] [LINES]" >&2
  exit 2
}
bench_take_baseline "$@" || usage
set -- "${rest[@]}"
(($# <= 1)) || usage
bench_sizes "${1:-}" 7 || usage

bench_scratch forms
[[ -z $baseline ]] || baseline=$(absolute_program "$baseline")

bench_generated_list "$root" "$lines" "$seed"

# Each job: its name, the classic form's words after the list, its result file, the filter
# form's words before the list: with the classic rules, so that both find the same lines.
jobs=(
  "area 908|908|list.908|--area 908 --classic"
  "local|-|list.LOC|--local --classic"
  "local NA|na|list.LOC|--local --na --classic"
  "text south|\"south|list.STR|--text south --classic"
  "word south|\"south\"|list.STR|--word south --classic"
)

labels=()
commands=()
results=()
add() {  # label, file the hits go to, command words
  labels+=("$1")
  results+=("$2")
  shift 2
  local IFS=$'\x1f'
  commands+=("$*")
}
# A baseline built before --classic has the classic rules alone, and no word for them.
baseline_classic=1
if [[ -n $baseline ]]; then
  status=0
  "$baseline" --classic --text x -q /dev/null 2>/dev/null || status=$?
  ((status != 2)) || baseline_classic=0
fi
for job in "${jobs[@]}"; do
  IFS='|' read -r name classic result filter <<<"$job"
  read -r -a filter_words <<<"$filter"
  baseline_words=("${filter_words[@]}")
  ((baseline_classic)) || baseline_words=("${filter_words[@]:0:${#filter_words[@]}-1}")
  classic_words=(list.txt)
  [[ $classic != - ]] && classic_words+=("$classic")
  for cores in all 1; do
    set=$all_cores
    [[ $cores == 1 ]] && set=$first_core
    add "$name|$cores|classic" "$result" taskset -c "$set" "$dialsift" "${classic_words[@]}"
    add "$name|$cores|filter" - taskset -c "$set" "$dialsift" "${filter_words[@]}" list.txt
    if [[ -n $baseline ]]; then
      add "$name|$cores|baseline" - taskset -c "$set" "$baseline" "${baseline_words[@]}" list.txt
    fi
  done
done

mkdir out
declare -a samples memory hits
run_once() {  # index; sets $elapsed (microseconds) and $kib (peak resident size)
  timed_run "$1"
  # The classic form's hit lines without the empty line before each exchange group.
  if [[ ${results[$1]} == - ]]; then
    hits[$1]=$(wc -l <"out/$1.out")
  else
    hits[$1]=$(grep -a -c -v $'^\r\?$' "${results[$1]}" || true)
  fi
}

say "list: $lines lines, $(wc -c <list.txt) bytes, seed $seed; $rounds rounds after one warm-up"
bench_rounds run_once

declare -A median_of memory_of hits_of
for i in "${!labels[@]}"; do
  median_of[${labels[i]}]=$(median <<<"${samples[i]}")
  memory_of[${labels[i]}]=${memory[i]}
  hits_of[${labels[i]}]=${hits[i]}
done

echo
echo "Classic form against filter form: $lines lines ($(wc -c <list.txt) bytes), seed $seed, median of $rounds rounds"
echo "$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); $usable usable cores"
echo
header='| job | cores | classic s | filter s | x classic | classic MiB | filter MiB |'
rule='|---|---:|---:|---:|---:|---:|---:|'
if [[ -n $baseline ]]; then
  header+=' baseline filter s | baseline MiB |'
  rule+='---:|---:|'
fi
echo "$header hit lines |"
echo "$rule---:|"
for job in "${jobs[@]}"; do
  name=${job%%|*}
  for cores in all 1; do
    shown=$cores
    [[ $cores == all ]] && shown=$usable
    classic=${median_of["$name|$cores|classic"]}
    filter=${median_of["$name|$cores|filter"]}
    row=$(awk -v c="$classic" -v f="$filter" -v ck="${memory_of["$name|$cores|classic"]}" \
      -v fk="${memory_of["$name|$cores|filter"]}" 'BEGIN {
        printf "%.4f | %.4f | %.2f | %.1f | %.1f |", c / 1e6, f / 1e6, f / c, ck / 1024, fk / 1024
      }')
    if [[ -n $baseline ]]; then
      row+=$(awk -v b="${median_of["$name|$cores|baseline"]}" \
        -v bk="${memory_of["$name|$cores|baseline"]}" \
        'BEGIN { printf " %.4f | %.1f |", b / 1e6, bk / 1024 }')
    fi
    echo "| $name | $shown | $row ${hits_of["$name|$cores|classic"]} / ${hits_of["$name|$cores|filter"]} |"
  done
done
echo
echo "x classic: the filter form's median over the classic form's (target: at most 1.10)."
echo "hit lines: the classic form's result file / the filter form's output."
