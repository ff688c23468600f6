#!/usr/bin/env bash
# Times the filter form's context lines on one generated list: each job without context and
# with -A, -B and -C, on every usable core and on one core (taskset), and says whether every
# core gave the bytes of one.
#
#   bench/context.sh [--baseline BIN] [LINES]     default 1000000 lines
#   ROUNDS=7 SEED=1994 bench/context.sh 200000
#
# --baseline BIN also times the runs without context of another build of dialsift (the
# program before context lines, say), to show what the plain runs pay for them.
#
# Every command runs once per round, in turn, its hits to a file; the table shows the median
# of the rounds and the highest peak resident size.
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

bench_scratch context
[[ -z $baseline ]] || baseline=$(absolute_program "$baseline")

bench_build "$root" dialsift generate_list
[[ -x /usr/bin/time ]] || install_package /usr/bin/time time || { say "GNU time is needed"; exit 1; }
command -v taskset >/dev/null || { say "taskset (util-linux) is needed"; exit 1; }

cd -- "$work"
"$generator" "$lines" "$seed" list.txt dialsift.xch
all_cores=$(taskset -pc $$ | sed 's/.*: //')
first_core=${all_cores%%[,-]*}
usable=$(nproc)

jobs=("--area 908" "--text south")
contexts=("-" "-A2" "-B2" "-C2" "-C20")

labels=()
commands=()
for job in "${jobs[@]}"; do
  read -r -a job_words <<<"$job"
  for context in "${contexts[@]}"; do
    words=("${job_words[@]}")
    [[ $context != - ]] && words+=("$context")
    for cores in all 1; do
      set=$all_cores
      [[ $cores == 1 ]] && set=$first_core
      add "$job|$context|$cores|this" taskset -c "$set" "$dialsift" "${words[@]}" list.txt
      if [[ -n $baseline && $context == - ]]; then
        add "$job|$context|$cores|baseline" taskset -c "$set" "$baseline" "${words[@]}" list.txt
      fi
    done
  done
done

mkdir out
declare -a samples memory
say "list: $lines lines, $(wc -c <list.txt) bytes, seed $seed; $rounds rounds after one warm-up"
bench_rounds timed_run

declare -A median_of memory_of output_of
for i in "${!labels[@]}"; do
  median_of[${labels[i]}]=$(median <<<"${samples[i]}")
  memory_of[${labels[i]}]=${memory[i]}
  output_of[${labels[i]}]=out/$i.out
done

echo
echo "Context lines: $lines lines ($(wc -c <list.txt) bytes), seed $seed, median of $rounds rounds"
echo "$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); $usable usable cores"
echo
header='| job | context | cores | s | x none | MiB | lines out | as one core |'
rule='|---|---|---:|---:|---:|---:|---:|---|'
if [[ -n $baseline ]]; then
  header+=' baseline s | baseline MiB |'
  rule+='---:|---:|'
fi
echo "$header"
echo "$rule"
for job in "${jobs[@]}"; do
  for context in "${contexts[@]}"; do
    for cores in all 1; do
      shown=$cores
      [[ $cores == all ]] && shown=$usable
      key="$job|$context|$cores"
      same=yes
      cmp -s "${output_of["$key|this"]}" "${output_of["$job|$context|1|this"]}" || same=NO
      row=$(awk -v t="${median_of["$key|this"]}" -v n="${median_of["$job|-|$cores|this"]}" \
        -v k="${memory_of["$key|this"]}" 'BEGIN {
          printf "%.4f | %.2f | %.1f |", t / 1e6, t / n, k / 1024
        }')
      row+=" $(wc -l <"${output_of["$key|this"]}") | $same |"
      if [[ -n $baseline && $context == - ]]; then
        row+=$(awk -v b="${median_of["$key|baseline"]}" -v bk="${memory_of["$key|baseline"]}" \
          'BEGIN { printf " %.4f | %.1f |", b / 1e6, bk / 1024 }')
      elif [[ -n $baseline ]]; then
        row+=" | |"
      fi
      echo "| $job | $context | $shown | $row"
    done
  done
done
echo
echo "x none: the median over the same job's without context on as many cores."
echo "as one core: the output byte for byte that of the same run on one core."
