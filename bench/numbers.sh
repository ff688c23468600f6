#!/usr/bin/env bash
# Measures the filter form's number rules against the classic rules: recall and precision of
# --area, --local, --local --na and --number on the labelled lines of bench/numbers/, then the
# speed of each job under both rules on the benchmark's generated list.
#
#   bench/numbers.sh [LINES]          default 1000000 lines for the speed; 0: no speed
#   ROUNDS=9 SEED=1994 bench/numbers.sh 200000
#
# Recall: of the lines the labels say a job must find, the share it found. Precision: of the
# lines it found, the share the labels say it must. The classic rules have no --number: their
# row is the nearest they have, the text search for the number as lists write it most
# (--classic --text EEE-FFFF), beside the number rule's.
set -euo pipefail
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

usage() {
  echo "usage: [ROUNDS=n] [SEED=n] $0 [LINES]" >&2
  exit 2
}
(($# <= 1)) || usage
bench_sizes "${1:-}" 9 || usage

bench_scratch numbers
bench_build "$root" dialsift generate_list
command -v taskset >/dev/null || { say "taskset (util-linux) is needed"; exit 1; }
cd -- "$work"
export LC_ALL=C

# The labelled set: labels apart from the lines, the same line numbers in both.
cat "$root"/bench/numbers/generated.txt "$root"/bench/numbers/by_hand.txt >labelled.txt
cut -f2- labelled.txt >set.txt
cut -f1 labelled.txt >labels.txt
printf '908\n231\n254\n526\n722\n' >dialsift.xch
local_exchanges='231 254 526 722'

# The numbers of the --number rows: every tenth distinct ten-digit label, and the seven digits
# of some of them.
mapfile -t ten < <(tr ',' '\n' <labels.txt | grep -E '^[0-9]{3}-[0-9]{3}-[0-9]{4}$' | sort -u |
  awk 'NR % 10 == 1')
mapfile -t seven < <(printf '%s\n' "${ten[@]}" | awk 'NR % 4 == 1 { print substr($0, 5) }')

# The line numbers the labels say a job finds: awk's test `want` of a number's area code a,
# exchange e and four digits f (a empty for a seven-digit number).
expected() {
  awk -v local_set="$local_exchanges" "
    BEGIN { split(local_set, l, \" \"); for (i in l) is_local[l[i]] = 1 }
    { n = split(\$0, labels, \",\"); hit = 0
      for (i = 1; i <= n; ++i) {
        if (labels[i] == \"-\") continue
        k = split(labels[i], g, \"-\")
        if (k == 3) { a = g[1]; e = g[2]; f = g[3] } else { a = \"\"; e = g[1]; f = g[2] }
        if ($1) hit = 1
      }
      if (hit) print NR }" labels.txt
}

# Recall and precision counts of one run: the found line numbers against the expected ones.
declare -A tp fp fn
score() {  # row, expected file, found file
  local t p n
  t=$(comm -12 <(sort "$2") <(sort "$3") | wc -l)
  p=$(comm -13 <(sort "$2") <(sort "$3") | wc -l)
  n=$(comm -23 <(sort "$2") <(sort "$3") | wc -l)
  tp[$1]=$((${tp[$1]:-0} + t))
  fp[$1]=$((${fp[$1]:-0} + p))
  fn[$1]=$((${fn[$1]:-0} + n))
}
found() { "$dialsift" "$@" -n -h set.txt | cut -d: -f1 || true; }

rows=()
measure() {  # row, awk test, dialsift words (number rule); the classic words after "|"
  local row=$1 want=$2
  shift 2
  local words=() classic=()
  while (($# > 0)) && [[ $1 != '|' ]]; do words+=("$1"); shift; done
  shift
  classic=("$@")
  expected "$want" >want.txt
  found "${words[@]}" >got.txt
  score "$row|numbers" want.txt got.txt
  found "${classic[@]}" >got.txt
  score "$row|classic" want.txt got.txt
  [[ " ${rows[*]} " == *" $row "* ]] || rows+=("$row")
}

measure '--area 908' 'a == "908"' --area 908 '|' --classic --area 908
measure '--area 201' 'a == "201"' --area 201 '|' --classic --area 201
mapfile -t codes < <(tr ',' '\n' <labels.txt | grep -E '^[0-9]{3}-[0-9]{3}-' | cut -c1-3 | sort -u)
for code in "${codes[@]}"; do
  measure '--area (every code)' "a == \"$code\"" --area "$code" '|' --classic --area "$code"
done
measure '--local' 'a == "908" && (e in is_local)' --local '|' --classic --local
measure '--local --na' '(e in is_local)' --local --na '|' --classic --local --na
for n in "${ten[@]}"; do
  measure '--number (ten digits)' "a \"-\" e \"-\" f == \"$n\"" --number "$n" \
    '|' --classic --text "${n:4}"
done
for n in "${seven[@]}"; do
  measure '--number (seven digits)' "e \"-\" f == \"$n\"" --number "$n" '|' --classic --text "$n"
done

percent() { awk -v a="$1" -v b="$2" 'BEGIN { printf b == 0 ? "-" : "%.1f %%", 100 * a / b }'; }
echo "Recall and precision on $(wc -l <set.txt) labelled lines ($(grep -vc '^-$' labels.txt) with a number)"
echo
echo '| job | rule | lines to find | found | wrong | recall | precision |'
echo '|---|---|---:|---:|---:|---:|---:|'
for row in "${rows[@]}"; do
  for rule in numbers classic; do
    t=${tp[$row|$rule]} p=${fp[$row|$rule]} n=${fn[$row|$rule]}
    echo "| \`$row\` | $rule | $((t + n)) | $t | $p | $(percent "$t" $((t + n))) | $(percent "$t" $((t + p))) |"
  done
done
echo
echo "--area (every code): each of the ${#codes[@]} area codes of the labels in turn, the counts summed."
echo "--number: ${#ten[@]} ten-digit and ${#seven[@]} seven-digit numbers, each given as AAA-EEE-FFFF or EEE-FFFF;"
echo "the classic row is --classic --text EEE-FFFF for each."

# The speed, on the generated list: each job under both rules, on every core and on one.
((lines > 0)) || exit 0
"$generator" "$lines" "$seed" list.txt dialsift.xch
all_cores=$(taskset -pc $$ | sed 's/.*: //')
first_core=${all_cores%%[,-]*}
jobs=("--area 908" "--local" "--local --na" "--word south" "--number 908-555-0142")
declare -A times
run_once() {  # cores, rule, job words
  local set=$1 rule=$2
  shift 2
  local extra=()
  [[ $rule == classic ]] && extra=(--classic)
  local start end
  start=$(date +%s.%N)
  taskset -c "$set" "$dialsift" "$@" "${extra[@]}" list.txt >out.txt || true
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f\n", e - s }'
}
for ((round = 0; round <= rounds; ++round)); do
  say "round $round of $rounds"
  for job in "${jobs[@]}"; do
    read -r -a words <<<"$job"
    for cores in all one; do
      set=$all_cores
      [[ $cores == one ]] && set=$first_core
      for rule in numbers classic; do
        [[ $rule == classic && $job == --number* ]] && continue
        t=$(run_once "$set" "$rule" "${words[@]}")
        ((round == 0)) || times["$job|$cores|$rule"]+="$t "
      done
    done
  done
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo
echo "Speed on the generated list: $lines lines ($(wc -c <list.txt) bytes), seed $seed, median of $rounds rounds"
echo
echo '| job | cores | number rules s | classic s | x classic | target |'
echo '|---|---|---:|---:|---:|---:|'
for job in "${jobs[@]}"; do
  target='-'
  [[ $job == --area* ]] && target='1.20'
  [[ $job == --local* ]] && target='1.30'
  for cores in all one; do
    n=$(median <<<"${times["$job|$cores|numbers"]}")
    c='-' x='-'
    if [[ -n ${times["$job|$cores|classic"]:-} ]]; then
      c=$(median <<<"${times["$job|$cores|classic"]}")
      x=$(awk -v n="$n" -v c="$c" 'BEGIN { printf "%.2f", n / c }')
    fi
    shown=$cores
    [[ $cores == all ]] && shown="all ($(nproc))"
    echo "| \`$job\` | $shown | $n | $c | $x | $target |"
  done
done
