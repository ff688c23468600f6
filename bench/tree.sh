#!/usr/bin/env bash
# Times the filter form over a tree of many lists against ripgrep and grep -r, over a tree with
# archives alone, and on one big list against the classic form.
#
#   bench/tree.sh [LISTS [LINES]]          default 10000 lists, 1000000 lines in all
#   ROUNDS=5 SEED=1994 THREADS=8 bench/tree.sh
#
# The lines are those of the one-list benchmark (bench/run.sh): the same generator, seed and
# count, cut into LISTS lists of LINES / LISTS lines, a hundred lists to a folder. The second
# tree is the first with a tenth of its lists packed: in each folder half of that tenth as the
# members of one .zip, the other half each in a .gz. Every command writes its hits to a file
# and runs once per round, in turn, so that a change in the machine's load falls on all alike;
# the tables show the best and the median of the rounds.
set -euo pipefail

lists=${1:-10000}
lines=${2:-1000000}
rounds=${ROUNDS:-5}
seed=${SEED:-1994}
threads=${THREADS:-$(nproc)}
if [[ ! $lists =~ ^[1-9][0-9]*$ || ! $lines =~ ^[1-9][0-9]*$ || ! $rounds =~ ^[1-9][0-9]*$ ||
  ! $seed =~ ^[0-9]+$ || ! $threads =~ ^[1-9][0-9]*$ ]] || ((lines % lists != 0)); then
  echo "usage: [ROUNDS=n] [SEED=n] [THREADS=n] $0 [LISTS [LINES]] (LINES a multiple of LISTS)" >&2
  exit 2
fi

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
bench_scratch tree

bench_build "$root" dialsift generate_list

[[ -x /usr/bin/time ]] || install_package /usr/bin/time time || { say "GNU time is needed"; exit 1; }
install_package zip zip || { say "zip is needed for the tree with archives"; exit 1; }
have_rg=1
install_package rg ripgrep || have_rg=0

export LC_ALL=C
cd -- "$work"
"$generator" "$lines" "$seed" list.txt dialsift.xch
per_list=$((lines / lists))
make_tree list.txt "$per_list" tree
found=$(find tree -type f | wc -l)
((found == lists)) || { say "made $found lists, not $lists"; exit 1; }

# The same tree with a tenth of each folder's lists packed: the first half of that tenth in one
# .zip, the second half each in a .gz.
cp -r tree packed
for folder in packed/d*; do
  mapfile -t names < <(cd -- "$folder" && find . -type f -printf '%P\n' | sort)
  tenth=$(((${#names[@]} + 9) / 10))
  half=$(((tenth + 1) / 2))
  ((tenth > 0)) || continue
  (
    cd -- "$folder"
    zip -q -X -m lists.zip "${names[@]:0:half}"
    if ((tenth > half)); then gzip -n -- "${names[@]:half:tenth-half}"; fi
  )
done

peer_patterns dialsift.xch

labels=()
commands=()
declare -A group_of
add() {  # group, label, command words
  group_of[$2]=$1
  labels+=("$2")
  shift 2
  local IFS=$'\x1f'
  commands+=("$*")
}

jobs=(area text word local na)
declare -A job_words job_rg job_grep job_classic
job_words[area]='--area 908'
job_words[text]='--text south'
job_words[word]='--word south'
job_words[local]='--local'
job_words[na]='--local --na'
job_classic[area]='908'
job_classic[text]='"south'
job_classic[word]='"south"'
job_classic[local]=''
job_classic[na]='na'

rg=(rg --no-config -a -uuu)
for job in "${jobs[@]}"; do
  read -r -a words <<<"${job_words[$job]}"
  add tree "dialsift ${job_words[$job]} tree" "$dialsift" "${words[@]}" tree
  if ((have_rg)); then
    for j in "$threads" 1; do
      case $job in
        area) add tree "rg -j $j -e (area-code shapes)" "${rg[@]}" -j "$j" -e "$area_pattern" tree ;;
        text) add tree "rg -j $j -F -i south" "${rg[@]}" -j "$j" -F -i south tree ;;
        word) add tree "rg -j $j -w -F -i south" "${rg[@]}" -j "$j" -w -F -i south tree ;;
        local)
          add tree "rg -j $j -F 908 | rg -e (300 exchanges)" sh -c \
            "rg --no-config -a -uuu -j $j -F 908 tree | rg --no-config -a -j 1 -e '$pattern'"
          ;;
        na) add tree "rg -j $j -e (300 exchanges)" "${rg[@]}" -j "$j" -e "$pattern" tree ;;
      esac
    done
  fi
  case $job in
    area) add tree "grep -r -E (area-code shapes)" grep -r -a -E "$area_pattern" tree ;;
    text) add tree "grep -r -F -i south" grep -r -a -F -i south tree ;;
    word) add tree "grep -r -w -F -i south" grep -r -a -w -F -i south tree ;;
    local)
      add tree "grep -r -F 908 | grep -E (300 exchanges)" sh -c \
        "grep -r -a -F 908 tree | grep -a -E '$pattern'"
      ;;
    na) add tree "grep -r -E (300 exchanges)" grep -r -a -E "$pattern" tree ;;
  esac
done
for job in "${jobs[@]}"; do
  read -r -a words <<<"${job_words[$job]}"
  add packed "dialsift ${job_words[$job]} packed" "$dialsift" "${words[@]}" packed
done
for job in "${jobs[@]}"; do
  read -r -a words <<<"${job_words[$job]}"
  add big "dialsift ${job_words[$job]} list.txt" "$dialsift" "${words[@]}" list.txt
  if [[ -n ${job_classic[$job]} ]]; then
    add big "dialsift list.txt '${job_classic[$job]}'" "$dialsift" list.txt "${job_classic[$job]}"
  else
    add big "dialsift list.txt" "$dialsift" list.txt
  fi
done

mkdir out
declare -a samples memory hits
run_once() {  # index; appends to samples, memory, hits
  local elapsed kib
  rm -f list.908 list.LOC list.STR
  # The classic form says 0 on every outcome it handles, so a status above 1 is an error for
  # every command here.
  timed_run "$1"
  samples[$1]+=" $elapsed"
  if ((kib > ${memory[$1]:-0})); then memory[$1]=$kib; fi
  # The classic form's hits are in its result file, without the empty line before each group.
  local result=
  for f in list.908 list.LOC list.STR; do [[ -f $f ]] && result=$f; done
  if [[ ${labels[$1]} == "dialsift list.txt"* ]]; then
    hits[$1]=0
    [[ -n $result ]] && hits[$1]=$(grep -a -c -v $'^\r\?$' "$result" || true)
  else
    hits[$1]=$(wc -l <"out/$1.out")
  fi
}

say "$lists lists of $per_list lines ($(du -sb tree | cut -f1) bytes), seed $seed;" \
  "packed tree $(du -sb packed | cut -f1) bytes; $rounds rounds after one warm-up; rg -j $threads"
for ((round = 0; round <= rounds; round++)); do
  for i in "${!labels[@]}"; do
    run_once "$i"
  done
  if ((round == 0)); then
    samples=()
    memory=()
  else
    say "round $round of $rounds done"
  fi
done

stat_of() {  # best | median, of the samples on standard input, in seconds
  tr ' ' '\n' | sed '/^$/d' | sort -n | awk -v what="$1" '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.4f\n", (what == "best" ? v[1] : m) / 1e6 }'
}
declare -A best_of
for i in "${!labels[@]}"; do best_of[${labels[i]}]=$(stat_of best <<<"${samples[i]}"); done

# Each dialsift row of the trees against the rows of its job; each filter row of the big list
# against the classic row after it.
table() {  # group, title
  echo
  echo "$2"
  echo
  printf '| %-46s | %8s | %8s | %8s | %8s | %9s |\n' command 'best s' 'median s' 'x first' 'max MiB' 'hit lines'
  printf '|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..48})" \
    '---------:' '---------:' '---------:' '---------:' '----------:'
  local first=
  for i in "${!labels[@]}"; do
    [[ ${group_of[${labels[i]}]} == "$1" ]] || continue
    local label=${labels[i]} best=${best_of[${labels[i]}]}
    if [[ $label == dialsift* && ($1 != big || $label == *--*) ]]; then first=$best; fi
    awk -v label="$label" -v best="$best" -v median="$(stat_of median <<<"${samples[i]}")" \
      -v first="$first" -v kib="${memory[i]}" -v hits="${hits[i]}" 'BEGIN {
        printf "| %-46s | %8.4f | %8.4f | %8.2f | %8.1f | %9s |\n",
          label, best, median, best / first, kib / 1024, hits }'
  done
}

echo "dialsift tree benchmark: $lists lists of $per_list lines, seed $seed, $rounds rounds, $(date -u +%Y-%m-%d)"
echo "$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg); $(grep --version | sed -n 1p)$( ((have_rg)) &&
    echo "; $(rg --version | sed -n 1p)")"
table tree "The plain tree ($(du -sb tree | cut -f1) bytes); x first: against the dialsift row of its job"
table packed "The tree with a tenth of the lists in .zip and .gz files ($(du -sb packed | cut -f1) bytes)"
table big "One big list ($(wc -c <list.txt) bytes); x first: against the filter form's row of its job"
