#!/usr/bin/env bash
# Times dialsift's searches against wc, cat, GNU grep and ripgrep on one generated list.
#
#   bench/run.sh [--baseline BIN] [--cpu N] [LINES]     default 1000000 lines
#   ROUNDS=7 SEED=1994 bench/run.sh 200000
#
# --baseline BIN also times another build of dialsift (an earlier commit, say) on every
# dialsift row, in the same rounds, and prints the two side by side against the targets.
# --cpu N runs every command on that one processor (taskset -c N).
#
# Every command runs once per round, in turn, so that a change in the machine's load falls on
# all of them alike; the table shows the median of the rounds. Every command writes its hits
# to a file: dialsift its result file (and its console to standard output, also a file), the
# peers their standard output. Each dialsift row is set against wc -l and against the ripgrep
# row that does the nearest work.
set -euo pipefail
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"

usage() {
  echo "usage: [ROUNDS=n] [SEED=n] $0 [--baseline BIN] [--cpu N] [LINES]" >&2
  exit 2
}
baseline=
cpu=
while (($# > 0)); do
  case $1 in
    --baseline) (($# >= 2)) || usage; baseline=$2; shift 2 ;;
    --cpu) (($# >= 2)) || usage; cpu=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# <= 1)) || usage
bench_sizes "${1:-}" 7 || usage
if [[ -n $cpu && ! $cpu =~ ^[0-9]+$ ]]; then
  usage
fi
pin=()
if [[ -n $cpu ]]; then
  command -v taskset >/dev/null || { echo "$0: --cpu needs taskset (util-linux)" >&2; exit 2; }
  pin=(taskset -c "$cpu")
fi

bench_scratch bench
[[ -z $baseline ]] || baseline=$(absolute_program "$baseline")

# Only the program and the generator, from the bench preset (a release build with the
# benchmark tools): a test that does not build yet must not stop the benchmark.
bench_build "$root" dialsift
cd -- "$root"
if ! cmake --build --preset bench --target generate_list >/dev/null 2>&1 || [[ ! -x $generator ]]; then
  generator=$work/generate_list
  "${CXX:-c++}" -std=c++20 -O2 -o "$generator" "$root/bench/generate_list.cc"
fi

[[ -x /usr/bin/time ]] || install_package /usr/bin/time time || { say "GNU time is needed"; exit 1; }
have_rg=1
install_package rg ripgrep || have_rg=0

cd -- "$work"
"$generator" "$lines" "$seed" list.txt dialsift.xch
peer_patterns dialsift.xch

labels=()
commands=()
declare -A hits_in rg_peer
# A dialsift row: its result file, the ripgrep row nearest to it, then as for add.
add_dialsift() {  # result file, ripgrep label, label, command words
  hits_in[$3]=$1
  rg_peer[$3]=$2
  shift 2
  add "$@"
}
add 'wc -l' wc -l list.txt
add 'cat > /dev/null' cat list.txt
add_dialsift list.908 'rg -a -e (area-code shapes)' 'dialsift list.txt 908' "$dialsift" list.txt 908
add_dialsift list.LOC 'rg -F 908 | rg -e (300 exchanges)' 'dialsift list.txt' "$dialsift" list.txt
add_dialsift list.LOC 'rg -a -e (300 exchanges)' 'dialsift list.txt na' "$dialsift" list.txt na
add_dialsift list.STR 'rg -a -F -i south' "dialsift list.txt '\"south'" "$dialsift" list.txt '"south'
add_dialsift list.STR 'rg -a -w -F -i south' "dialsift list.txt '\"south\"'" "$dialsift" list.txt '"south"'
# The same jobs with the baseline build, named by the rows above with "baseline" for "dialsift".
if [[ -n $baseline ]]; then
  add_dialsift list.908 - 'baseline list.txt 908' "$baseline" list.txt 908
  add_dialsift list.LOC - 'baseline list.txt' "$baseline" list.txt
  add_dialsift list.LOC - 'baseline list.txt na' "$baseline" list.txt na
  add_dialsift list.STR - "baseline list.txt '\"south'" "$baseline" list.txt '"south'
  add_dialsift list.STR - "baseline list.txt '\"south\"'" "$baseline" list.txt '"south"'
fi
add 'grep -a -F 908' grep -a -F 908 list.txt
add 'grep -a -E (area-code shapes)' grep -a -E "$area_pattern" list.txt
add 'grep -a -F -i south' grep -a -F -i south list.txt
add 'grep -a -w -F -i south' grep -a -w -F -i south list.txt
add 'grep -F 908 | grep -E (300 exchanges)' sh -c "grep -a -F 908 list.txt | grep -a -E '$pattern'"
add 'grep -a -E (300 exchanges)' grep -a -E "$pattern" list.txt
if ((have_rg)); then
  add 'rg -a -F 908' rg --no-config -a -F 908 list.txt
  add 'rg -a -e (area-code shapes)' rg --no-config -a -e "$area_pattern" list.txt
  add 'rg -a -F -i south' rg --no-config -a -F -i south list.txt
  add 'rg -a -w -F -i south' rg --no-config -a -w -F -i south list.txt
  add 'rg -F 908 | rg -e (300 exchanges)' sh -c \
    "rg --no-config -a -F 908 list.txt | rg --no-config -a -e '$pattern'"
  add 'rg -a -e (300 exchanges)' rg --no-config -a -e "$pattern" list.txt
fi

# The five searches again, each held to 1, 2, 4, 8 and every usable core with taskset: the
# program searches a long list on as many threads as it may use cores.
cores=()
for range in $(taskset -pc $$ | sed 's/.*: //' | tr ',' ' '); do
  if [[ $range == *-* ]]; then
    for ((c = ${range%-*}; c <= ${range#*-}; c++)); do cores+=("$c"); done
  else
    cores+=("$range")
  fi
done
core_counts=()
for n in 1 2 4 8; do
  ((n < ${#cores[@]})) && core_counts+=("$n")
done
core_counts+=("${#cores[@]}")
jobs=(908 '' na '"south' '"south"')
declare -A on_cores
for n in "${core_counts[@]}"; do
  set=$(IFS=,; echo "${cores[*]:0:n}")
  for job in "${jobs[@]}"; do
    label="dialsift $job on $n"
    on_cores[$label]=1
    result=list.STR
    [[ $job == 908 ]] && result=list.908
    [[ $job == '' || $job == na ]] && result=list.LOC
    if [[ -z $job ]]; then
      add_dialsift "$result" '' "$label" taskset -c "$set" "$dialsift" list.txt
    else
      add_dialsift "$result" '' "$label" taskset -c "$set" "$dialsift" list.txt "$job"
    fi
  done
done

# The peers run in the C locale, as the program compares bytes; the others do not mind it.
export LC_ALL=C
mkdir out
declare -a samples memory hits
run_once() {  # index; sets $elapsed (microseconds) and $kib (peak resident size)
  local argv target=out/$1.out status start stop
  IFS=$'\x1f' read -r -a argv <<<"${commands[$1]}"
  if [[ ${labels[$1]} == cat* ]]; then
    target=/dev/null
  fi
  # Earlier rounds leave megabytes of output waiting to be written; the local search's fsync
  # of dialsift.xch would pay for writing them, so every command starts with none waiting.
  sync
  start=$EPOCHREALTIME
  status=0
  /usr/bin/time -f %M -o out/memory "${pin[@]}" "${argv[@]}" >"$target" 2>"out/$1.err" || status=$?
  stop=$EPOCHREALTIME
  # grep and rg say 1 when nothing matched; dialsift says 0 on every outcome it handles.
  if ((status > 1)) || { [[ ${labels[$1]} == dialsift* || ${labels[$1]} == baseline* ]] && ((status != 0)); }; then
    say "${labels[$1]}: exit status $status"
    tail -n 5 "out/$1.err" >&2
    exit 1
  fi
  elapsed=$((${stop/./} - ${start/./}))
  kib=$(tail -n 1 out/memory)
  # The lines holding hits, counted before a later row writes the same result file: dialsift's
  # without the empty line before each exchange group.
  if [[ ${labels[$1]} == cat* ]]; then
    hits[$1]=-
  elif [[ -n ${hits_in[${labels[$1]}]:-} ]]; then
    # Nothing found leaves no result file.
    local result=${hits_in[${labels[$1]}]}
    hits[$1]=0
    if [[ -f $result ]]; then
      hits[$1]=$(grep -a -c -v $'^\r\?$' "$result" || true)
    fi
  else
    hits[$1]=$(wc -l <"$target")
  fi
}

say "list: $lines lines, $(wc -c <list.txt) bytes, seed $seed; $rounds rounds after one warm-up"
bench_rounds run_once

base=$(median <<<"${samples[0]}")
declare -A median_of
for i in "${!labels[@]}"; do
  median_of[${labels[i]}]=$(median <<<"${samples[i]}")
done

echo
echo "dialsift benchmark: $lines lines ($(wc -c <list.txt) bytes), seed $seed, median of $rounds rounds"
echo "$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); $(grep --version | sed -n 1p)$( ((have_rg)) && echo "; $(rg --version | sed -n 1p)")"
echo
printf '| %-38s | %9s | %8s | %8s | %8s | %9s | %9s |\n' \
  command 'median s' 'x wc -l' 'x rg' 'max MiB' 'hit lines' 'out lines'
printf '|%s|%s|%s|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..40})" \
  '----------:' '---------:' '---------:' '---------:' '----------:' '----------:'
for i in "${!labels[@]}"; do
  [[ -n ${on_cores[${labels[i]}]:-} ]] && continue
  us=${median_of[${labels[i]}]}
  if [[ ${labels[i]} == cat* ]]; then
    count=-
  else
    count=$(wc -l <"out/$i.out")
  fi
  # Against the ripgrep row nearest to it: dialsift rows only, and only with ripgrep.
  peer=${rg_peer[${labels[i]}]:-}
  peer_us=0
  if [[ -n $peer && $peer != - ]]; then
    peer_us=${median_of[$peer]:-0}
  fi
  awk -v label="${labels[i]}" -v us="$us" -v base="$base" -v peer="$peer_us" -v kib="${memory[i]}" \
    -v hits="${hits[i]}" -v count="$count" 'BEGIN {
      rg = peer > 0 ? sprintf("%.2f", us / peer) : "-"
      printf "| %-38s | %9.4f | %8.2f | %8s | %8.1f | %9s | %9s |\n",
        label, us / 1e6, us / base, rg, kib / 1024, hits, count
    }'
done
if ((have_rg)); then
  echo
  echo "x rg: each dialsift row against the ripgrep row nearest to it:"
  for label in "${labels[@]}"; do
    [[ -n ${rg_peer[$label]:-} && ${rg_peer[$label]} != - ]] && echo "  $label: ${rg_peer[$label]}"
  done
fi
if [[ -n $baseline ]]; then
  declare -A memory_of
  for i in "${!labels[@]}"; do
    memory_of[${labels[i]}]=${memory[i]}
  done
  echo
  echo "Against the baseline $baseline, in the same rounds$( [[ -n $cpu ]] && echo ", on cpu $cpu"):"
  echo
  printf '| %-24s | %10s | %10s | %10s | %7s | %4s | %12s | %12s | %4s |\n' \
    search 'baseline s' 'now s' 'x baseline' target met 'baseline MiB' 'now MiB' met
  printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' '--------------------------' '-----------:' \
    '-----------:' '-----------:' '--------:' ':----:' '-------------:' '-------------:' ':----:'
  # The job of each row, with the most its time may be as a share of the baseline's. Peak
  # memory is "no higher" within 5%: it moves by a few pages from one run to the next.
  for pair in "908|area code 908|0.8" "|local, 300 exchanges|0.8" "na|local, NA|0.7" \
    "'\"south'|text SOUTH|0.9" "'\"south\"'|whole word SOUTH|0.9"; do
    IFS='|' read -r args search target <<<"$pair"
    now_label="dialsift list.txt${args:+ $args}"
    base_label="baseline list.txt${args:+ $args}"
    awk -v search="$search" -v target="$target" -v now="${median_of[$now_label]}" \
      -v base="${median_of[$base_label]}" -v now_kib="${memory_of[$now_label]}" \
      -v base_kib="${memory_of[$base_label]}" 'BEGIN {
        ratio = now / base
        printf "| %-24s | %10.4f | %10.4f | %10.2f | %7.2f | %4s | %12.1f | %12.1f | %4s |\n",
          search, base / 1e6, now / 1e6, ratio, target, ratio <= target ? "yes" : "no",
          base_kib / 1024, now_kib / 1024, now_kib <= base_kib * 1.05 ? "yes" : "no"
      }'
  done
fi

echo
echo "Speed-up on 1, 2, 4, 8 and every usable core (taskset): median s, and x the median on 1 core"
echo
header='| search |'
rule='|---|'
for n in "${core_counts[@]}"; do
  header+=" $n core$( ((n > 1)) && echo s || true) |"
  rule+='---:|'
done
echo "$header"
echo "$rule"
for job in "${jobs[@]}"; do
  one=${median_of["dialsift $job on 1"]}
  row="| dialsift list.txt${job:+ $job} |"
  for n in "${core_counts[@]}"; do
    row+=$(awk -v us="${median_of["dialsift $job on $n"]}" -v one="$one" \
      'BEGIN { printf " %.4f (%.2f x) |", us / 1e6, one / us }')
  done
  echo "$row"
done
