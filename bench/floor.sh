#!/usr/bin/env bash
# Sets every job of both forms against its floor and against the targets: the floor program
# (bench/floor.cc) reads and counts the list on the same cores while it writes the job's
# output volume, measured from the program's own outputs at the start.
#
#   bench/floor.sh [options] [LINES]          default 1000000 lines, 15 rounds
#   ROUNDS=15 SEED=1994 bench/floor.sh --parts list --cores 1,all --jobs area,na
#
# Parts (--parts, comma-separated; default list,folder,trees,rename):
#   list    on the list, each job of both forms and its floor at 1, 2, 4, 8 and every usable
#           core (--cores picks some: 1,2,4,8,all), the baseline build on one core, peak memory
#   folder  a folder of twelve 7 MiB lists, the filter form with -j1 and -j4; the same lists
#           each in a zip, the twelve named on the command line (where zip can be had)
#   trees   trees of 1,000, 10,000 and 100,000 lists (--trees picks some) against
#           rg -a -uuu -j N on the same cores; peak memory of the filter form on each
#   rename  the floor's steps with the area and NA jobs' volumes on every core: the rename over
#           an earlier result, with and without its write-back started before, and with no
#           earlier result
#   big     the list repeated to about 1 GB: each job against its floor and rg on every core,
#           and on one; --big adds it (it takes minutes)
# --jobs picks jobs (area,local,na,text,word). --baseline COMMIT builds that commit's program
# outside the checkout (default 2d03fb1), --baseline-bin BIN takes a built one, --baseline none
# leaves it out.
#
# Every command writes to files (the classic form its result, renamed over the one the last
# command of its job left, and its console to standard output; the filter form its standard
# output) and runs once per round in turn, after one untimed warm-up round and a sync, so
# that a change in the machine's load falls on all alike. Each figure is the median wall time
# of the rounds, with the start of the process and GNU time.
set -euo pipefail

usage() {
  echo "usage: [ROUNDS=n] [SEED=n] $0 [--parts LIST] [--big] [--cores LIST] [--jobs LIST]" \
    "[--trees LIST] [--baseline COMMIT|none] [--baseline-bin BIN] [LINES]" >&2
  exit 2
}
parts=list,folder,trees,rename
core_choice=1,2,4,8,all
job_choice=area,local,na,text,word
tree_choice=1000,10000,100000
baseline_commit=2d03fb1
baseline=
while (($# > 0)); do
  case $1 in
    --parts) (($# >= 2)) || usage; parts=$2; shift 2 ;;
    --big) parts+=,big; shift ;;
    --cores) (($# >= 2)) || usage; core_choice=$2; shift 2 ;;
    --jobs) (($# >= 2)) || usage; job_choice=$2; shift 2 ;;
    --trees) (($# >= 2)) || usage; tree_choice=$2; shift 2 ;;
    --baseline) (($# >= 2)) || usage; baseline_commit=$2; shift 2 ;;
    --baseline-bin) (($# >= 2)) || usage; baseline=$2; baseline_commit=; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# <= 1)) || usage
lines=${1:-1000000}
rounds=${ROUNDS:-15}
seed=${SEED:-1994}
if [[ ! $lines =~ ^[1-9][0-9]*$ || ! $rounds =~ ^[1-9][0-9]*$ || ! $seed =~ ^[0-9]+$ ||
  ! $parts =~ ^(list|folder|trees|rename|big)(,(list|folder|trees|rename|big))*$ ||
  ! $core_choice =~ ^([0-9]+|all)(,([0-9]+|all))*$ ||
  ! $job_choice =~ ^(area|local|na|text|word)(,(area|local|na|text|word))*$ ||
  ! $tree_choice =~ ^[1-9][0-9]*(,[1-9][0-9]*)*$ ]]; then
  usage
fi
has() { [[ ,$1, == *,$2,* ]]; }  # list, word

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=bench/common.sh
source "$root/bench/common.sh"
bench_scratch floor
[[ -z $baseline ]] || baseline=$(absolute_program "$baseline")

bench_build "$root" dialsift generate_list floor
floor=$root/build/bench/bench/floor
[[ -x /usr/bin/time ]] || install_package /usr/bin/time time || { say "GNU time is needed"; exit 1; }
command -v taskset >/dev/null || { say "taskset (util-linux) is needed"; exit 1; }
has_rg=0
if has "$parts" trees || has "$parts" big; then
  if install_package rg ripgrep; then
    has_rg=1
  else
    say "ripgrep is missing: the rows against it are left out"
  fi
fi
if has "$parts" list && [[ -n $baseline_commit && $baseline_commit != none ]]; then
  baseline_build "$root" "$baseline_commit"
fi

export LC_ALL=C
cd -- "$work"
"$generator" "$lines" "$seed" list.txt dialsift.xch
peer_patterns dialsift.xch

# The usable cores, one a word, and the first N of them for taskset.
cores=()
for range in $(taskset -pc $$ | sed 's/.*: //' | tr ',' ' '); do
  if [[ $range == *-* ]]; then
    for ((c = ${range%-*}; c <= ${range#*-}; c++)); do cores+=("$c"); done
  else
    cores+=("$range")
  fi
done
usable=${#cores[@]}
first_cores() { (IFS=,; echo "${cores[*]:0:$1}"); }
core_counts=()
for n in ${core_choice//,/ }; do
  [[ $n == all ]] && n=$usable
  ((n >= 1 && n <= usable)) || continue
  [[ " ${core_counts[*]} " == *" $n "* ]] || core_counts+=("$n")
done
((${#core_counts[@]} > 0)) || { say "no usable core count in $core_choice"; exit 2; }

# Each job: the classic form's words after the list, its result's suffix, the filter form's
# words before the list, and ripgrep's nearest work (a shell command, LIST and J replaced).
declare -A classic_words suffix filter_words rg_work
classic_words[area]=908 suffix[area]=908 filter_words[area]='--area 908'
classic_words[local]='' suffix[local]=LOC filter_words[local]=--local
classic_words[na]=na suffix[na]=LOC filter_words[na]='--local --na'
classic_words[text]='"south' suffix[text]=STR filter_words[text]='--text south'
classic_words[word]='"south"' suffix[word]=STR filter_words[word]='--word south'
rg="rg --no-config -a -uuu -j J"
rg_work[area]="$rg -e '$area_pattern' LIST"
rg_work[local]="$rg -F 908 LIST | rg --no-config -a -j 1 -e '$pattern'"
rg_work[na]="$rg -e '$pattern' LIST"
rg_work[text]="$rg -F -i south LIST"
rg_work[word]="$rg -w -F -i south LIST"
declare -A target_classic target_filter target_classic_mib
target_classic=([area]=1.5 [local]=1.7 [na]=2.0 [text]=1.5 [word]=1.5)
target_filter=([area]=1.5 [local]=1.5 [na]=1.7 [text]=1.5 [word]=1.5)
target_classic_mib=([area]=8 [local]=16 [na]=40 [text]=8 [word]=8)
jobs=()
for job in area local na text word; do has "$job_choice" "$job" && jobs+=("$job"); done

# The command words of a job in a form on a list: $words.
form_words() {  # job, form (classic | filter), list
  local -a extra
  if [[ $2 == classic ]]; then
    words=("$3")
    if [[ -n ${classic_words[$1]} ]]; then words+=("${classic_words[$1]}"); fi
  else
    # With the classic rules, which the targets were set for and the baseline has; the
    # baseline is given the words after --classic, an option it does not know.
    read -r -a extra <<<"${filter_words[$1]}"
    words=(--classic "${extra[@]}" "$3")
  fi
}

# The output volume of each job on a list, from one run of the program: the classic form's
# result and console bytes, the filter form's output bytes.
declare -A result_bytes console_bytes filter_bytes
measure_volumes() {  # list
  local job result
  for job in "${jobs[@]}"; do
    result=${1%.txt}.${suffix[$job]}
    rm -f -- "$result"
    form_words "$job" classic "$1"
    "$dialsift" "${words[@]}" >volume.out 2>/dev/null
    result_bytes[$1|$job]=$(wc -c <"$result")
    console_bytes[$1|$job]=$(wc -c <volume.out)
    form_words "$job" filter "$1"
    "$dialsift" "${words[@]}" >volume.out 2>/dev/null || (($? == 1))
    filter_bytes[$1|$job]=$(wc -c <volume.out)
  done
  rm -f volume.out
}

labels=()
commands=()
part_of=()
# For a program row, the bytes its outputs must have, as measured at the start: "CONSOLE" or
# "CONSOLE RESULT-FILE RESULT-BYTES".
declare -A expected_bytes
add() {  # part, label, command words
  part_of+=("$1")
  labels+=("$2")
  shift 2
  local IFS=$'\x1f'
  commands+=("$*")
}
# A job's program, its floor and, on one core, the baseline, for both forms on `list`, held
# to the first `n` cores; labelled "PART|job|form|n|who".
add_job_rows() {  # part, list, job, n
  local set result
  set=$(first_cores "$4")
  result=${2%.txt}.${suffix[$3]}
  form_words "$3" classic "$2"
  add "$1" "$1|$3|classic|$4|program" taskset -c "$set" "$dialsift" "${words[@]}"
  expected_bytes[$((${#labels[@]} - 1))]="${console_bytes[$2|$3]} $result ${result_bytes[$2|$3]}"
  add "$1" "$1|$3|classic|$4|floor" taskset -c "$set" "$floor" -j "$4" \
    --result "$result" "${result_bytes[$2|$3]}" --console "${console_bytes[$2|$3]}" "$2"
  if [[ -n $baseline && $1 == list && $4 == 1 ]]; then
    add "$1" "$1|$3|classic|$4|baseline" taskset -c "$set" "$baseline" "${words[@]}"
  fi
  form_words "$3" filter "$2"
  add "$1" "$1|$3|filter|$4|program" taskset -c "$set" "$dialsift" "${words[@]}"
  expected_bytes[$((${#labels[@]} - 1))]=${filter_bytes[$2|$3]}
  add "$1" "$1|$3|filter|$4|floor" taskset -c "$set" "$floor" -j "$4" \
    --console "${filter_bytes[$2|$3]}" "$2"
  if [[ -n $baseline && $1 == list && $4 == 1 ]]; then
    add "$1" "$1|$3|filter|$4|baseline" taskset -c "$set" "$baseline" "${words[@]:1}"
  fi
}
add_rg_row() {  # part, label, list
  local work=${rg_work[$2]}
  work=${work//LIST/$3}
  add "$1" "$1|$2|rg" sh -c "${work//J/$usable}"
}

mkdir out
declare -a samples memory
run_once() {  # index; appends to samples and memory
  local elapsed kib
  # The console's file goes before the clock starts; the result stays, to be replaced.
  rm -f "out/$1.out"
  timed_run "$1"
  samples[$1]+=" $elapsed"
  if ((kib > ${memory[$1]:-0})); then memory[$1]=$kib; fi
  # Every row of a job writes what its first run wrote, on one core as on fifteen.
  if [[ -n ${expected_bytes[$1]:-} ]]; then
    local console result bytes
    read -r console result bytes <<<"${expected_bytes[$1]}"
    if [[ $(stat -c %s "out/$1.out") != "$console" ||
      (-n $result && $(stat -c %s "$result") != "$bytes") ]]; then
      say "${labels[$1]}: its output is not the size it had at the start"
      exit 1
    fi
  fi
}
declare -A median_of memory_of
run_part() {  # part: its commands, one warm-up round and $rounds rounds
  local round i
  say "$1: ${#labels[@]} commands so far; $rounds rounds after one warm-up"
  for ((round = 0; round <= rounds; round++)); do
    for i in "${!labels[@]}"; do
      [[ ${part_of[i]} == "$1" ]] || continue
      run_once "$i"
      if ((round == 0)); then
        samples[i]=
        memory[i]=0
      fi
    done
    ((round > 0)) && say "$1: round $round of $rounds done"
  done
  for i in "${!labels[@]}"; do
    [[ ${part_of[i]} == "$1" ]] || continue
    median_of[${labels[i]}]=$(median <<<"${samples[i]}")
    memory_of[${labels[i]}]=${memory[i]}
  done
}

met() {  # value, bound, at most | at least
  awk -v v="$1" -v b="$2" -v how="$3" 'BEGIN {
    print ((how == "at most" ? v <= b : v >= b) ? "yes" : "**no**") }'
}
seconds() { awk -v us="$1" 'BEGIN { printf "%.4f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mib() { awk -v kib="$1" 'BEGIN { printf "%.1f", kib / 1024 }'; }

# The table of a part run on one list at every core count in `core_counts`: each job of both
# forms against its floor on every usable core (or the most cores measured).
floor_table() {  # part, title
  local job form n=${core_counts[-1]} p f r target
  echo
  echo "$2, on $n cores"
  echo
  echo "| job | form | program s | floor s | x floor | target | met | program MiB | fastest floor s | on cores |"
  echo "|---|---|---:|---:|---:|---:|---|---:|---:|---:|"
  for job in "${jobs[@]}"; do
    for form in classic filter; do
      p=${median_of["$1|$job|$form|$n|program"]}
      f=${median_of["$1|$job|$form|$n|floor"]}
      r=$(ratio "$p" "$f")
      target=${target_classic[$job]}
      [[ $form == filter ]] && target=${target_filter[$job]}
      # The floor may be faster on fewer cores than all: the fastest of those measured.
      best=$f
      best_n=$n
      for m in "${core_counts[@]}"; do
        if awk -v a="${median_of["$1|$job|$form|$m|floor"]}" -v b="$best" 'BEGIN { exit !(a < b) }'; then
          best=${median_of["$1|$job|$form|$m|floor"]}
          best_n=$m
        fi
      done
      echo "| $job | $form | $(seconds "$p") | $(seconds "$f") | $r | $target |" \
        "$(met "$r" "$target" "at most") | $(mib "${memory_of["$1|$job|$form|$n|program"]}") |" \
        "$(seconds "$best") | $best_n |"
    done
  done
}

if has "$parts" list; then
  measure_volumes list.txt
  for n in "${core_counts[@]}"; do
    for job in "${jobs[@]}"; do add_job_rows list list.txt "$job" "$n"; done
  done
  say "list: $lines lines, $(wc -c <list.txt) bytes, seed $seed"
  run_part list
fi

if has "$parts" folder; then
  # Twelve lists of about 7 MiB (7,340,032 bytes; the list's lines average 71 bytes).
  "$generator" $((12 * 7340032 / 71)) "$seed" twelve.txt twelve.xch
  mkdir folder
  split -d -n l/12 --additional-suffix=.txt twelve.txt folder/list
  rm twelve.txt twelve.xch
  # The same lists, each one zipped, named on the command line as a shell's *.zip names them.
  has_zip=0
  if install_package zip zip; then
    mkdir zips
    for f in folder/*.txt; do
      (cd folder && zip -q "../zips/$(basename "$f" .txt).zip" "$(basename "$f")")
    done
    has_zip=1
  fi
  for job in "${jobs[@]}"; do
    form_words "$job" filter folder
    for j in 1 4; do
      add folder "folder|$job|$j" "$dialsift" "${words[@]:0:${#words[@]}-1}" -j "$j" folder
      if ((has_zip)); then
        add folder "zips|$job|$j" "$dialsift" "${words[@]:0:${#words[@]}-1}" -j "$j" zips/*.zip
      fi
    done
  done
  run_part folder
fi

if has "$parts" trees; then
  for count in ${tree_choice//,/ }; do
    ((lines % count == 0)) || { say "$lines lines do not cut into $count lists"; exit 2; }
    make_tree list.txt $((lines / count)) "tree$count"
    for job in "${jobs[@]}"; do
      form_words "$job" filter "tree$count"
      add "trees$count" "trees$count|$job|program" "$dialsift" "${words[@]}"
      ((has_rg)) && add_rg_row "trees$count" "$job" "tree$count"
    done
    run_part "trees$count"
    rm -rf "tree$count"
  done
fi

# The floor's own steps (--phases) in each case, in alternating rounds: a line of medians.
declare -A phases_of
if has "$parts" rename; then
  [[ -n ${result_bytes[list.txt|area]:-} ]] || measure_volumes list.txt
  cases=("earlier result" "earlier result, write-back first" "no earlier result"
    "no earlier result, write-back first")
  rename_jobs=()
  for job in area na; do has "$job_choice" "$job" && rename_jobs+=("$job"); done
  say "rename: $rounds rounds after one warm-up"
  for ((round = 0; round <= rounds; round++)); do
    for job in "${rename_jobs[@]}"; do
      result=list.${suffix[$job]}
      for case in "${cases[@]}"; do
        flags=()
        [[ $case == *"write-back first" ]] && flags+=(--writeback)
        [[ $case == "no earlier"* ]] && rm -f "$result"
        [[ -f $result ]] || [[ $case == "no earlier"* ]] ||
          "$floor" --result "$result" "${result_bytes[list.txt|$job]}" list.txt 2>/dev/null
        sync
        "$floor" "${flags[@]}" --phases --result "$result" "${result_bytes[list.txt|$job]}" \
          --console "${console_bytes[list.txt|$job]}" list.txt >out/console 2>out/phases
        ((round > 0)) && phases_of[$job|$case]+=$(sed -n 's/^threads .*; result write \([0-9.]*\), write-back start \([0-9.]*\), close \([0-9.]*\), rename \([0-9.]*\) ms; all done \([0-9.]*\) ms.*/\1 \2 \3 \4 \5/p' out/phases)$'\n'
      done
    done
    ((round > 0)) && say "rename: round $round of $rounds done"
  done
fi

if has "$parts" big; then
  # About 1 GB: the list as many times as fits.
  copies=$((1000000000 / $(wc -c <list.txt)))
  ((copies > 0)) || copies=1
  for ((i = 0; i < copies; i++)); do cat list.txt; done >big.txt
  measure_volumes big.txt
  for job in "${jobs[@]}"; do
    for n in 1 "$usable"; do add_job_rows big big.txt "$job" "$n"; done
    ((has_rg)) && add_rg_row big "$job" big.txt
  done
  run_part big
fi

echo
echo "dialsift against its floor: $lines lines ($(wc -c <list.txt) bytes), seed $seed," \
  "median of $rounds rounds, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "$(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'); $usable usable" \
  "cores; load average $(cut -d' ' -f1-3 /proc/loadavg)$( ((has_rg)) &&
    echo "; $(rg --version | sed -n 1p)")"

if has "$parts" list; then
  floor_table list "Each job against its floor"
  echo
  echo "With more threads: the median on N cores over the median on one (target: at most 1.05)"
  echo
  header="| job | form | 1 core s |"
  rule="|---|---|---:|"
  for n in "${core_counts[@]:1}"; do header+=" x $n |"; rule+="---:|"; done
  echo "$header x floor on each | met |"
  echo "$rule---|---|"
  for job in "${jobs[@]}"; do
    for form in classic filter; do
      one=${median_of["list|$job|$form|${core_counts[0]}|program"]}
      row="| $job | $form | $(seconds "$one") |"
      worst=0
      on_floor=
      for n in "${core_counts[@]}"; do
        p=${median_of["list|$job|$form|$n|program"]}
        on_floor+=" $(ratio "$p" "${median_of["list|$job|$form|$n|floor"]}")"
        [[ $n == "${core_counts[0]}" ]] && continue
        r=$(ratio "$p" "$one")
        row+=" $r |"
        worst=$(awk -v a="$worst" -v b="$r" 'BEGIN { print (b > a ? b : a) }')
      done
      echo "$row$on_floor | $(met "$worst" 1.05 "at most") |"
    done
  done
  if [[ -n $baseline && ${core_counts[0]} == 1 ]]; then
    echo
    echo "On one core (taskset -c ${cores[0]}) against the baseline ${baseline_commit:-$baseline}" \
      "(target: at most 1.05)"
    echo
    echo "| job | form | program s | baseline s | x baseline | met | program MiB | baseline MiB |"
    echo "|---|---|---:|---:|---:|---|---:|---:|"
    for job in "${jobs[@]}"; do
      for form in classic filter; do
        p=${median_of["list|$job|$form|1|program"]}
        b=${median_of["list|$job|$form|1|baseline"]}
        r=$(ratio "$p" "$b")
        echo "| $job | $form | $(seconds "$p") | $(seconds "$b") | $r | $(met "$r" 1.05 "at most") |" \
          "$(mib "${memory_of["list|$job|$form|1|program"]}") | $(mib "${memory_of["list|$job|$form|1|baseline"]}") |"
      done
    done
  fi
  echo
  echo "Peak memory on the list, the highest over the rounds and core counts"
  echo
  echo "| job | classic MiB | target | met | filter MiB | target | met |"
  echo "|---|---:|---:|---|---:|---:|---|"
  for job in "${jobs[@]}"; do
    row="| $job |"
    for form in classic filter; do
      peak=0
      for n in "${core_counts[@]}"; do
        kib=${memory_of["list|$job|$form|$n|program"]}
        ((kib > peak)) && peak=$kib
      done
      target=16
      [[ $form == classic ]] && target=${target_classic_mib[$job]}
      row+=" $(mib "$peak") | $target | $(met "$(mib "$peak")" "$target" "at most") |"
    done
    echo "$row"
  done
fi

# A row for each job of part `key` with -j1 and -j4: their times and the speed-up, then whether
# it meets `target` where one is given, else the -j1 peak memory, then the -j4 peak memory.
speed_up_rows() {  # key, [target]
  local job one four r row
  for job in "${jobs[@]}"; do
    one=${median_of["$1|$job|1"]}
    four=${median_of["$1|$job|4"]}
    r=$(ratio "$one" "$four")
    row="| $job | $(seconds "$one") | $(seconds "$four") | $r |"
    if (($# > 1)); then
      row+=" $(met "$r" "$2" "at least") |"
    else
      row+=" $(mib "${memory_of["$1|$job|1"]}") |"
    fi
    echo "$row $(mib "${memory_of["$1|$job|4"]}") |"
  done
}

if has "$parts" folder; then
  echo
  echo "A folder of twelve lists of $(($(du -sb folder | cut -f1) / 12)) bytes on average, the" \
    "filter form (target: -j4 at least 2.5 x faster than -j1)"
  echo
  echo "| job | -j1 s | -j4 s | speed-up | met | -j4 MiB |"
  echo "|---|---:|---:|---:|---|---:|"
  speed_up_rows folder 2.5
  if ((has_zip)); then
    echo
    echo "The same lists each in a zip of its own, the twelve named on the command line"
    echo
    echo "| job | -j1 s | -j4 s | speed-up | -j1 MiB | -j4 MiB |"
    echo "|---|---:|---:|---:|---:|---:|"
    speed_up_rows zips
  fi
fi

if has "$parts" trees; then
  echo
  echo "Trees of lists, the filter form against rg -a -uuu -j $usable (target: at most 0.6 x;" \
    "peak memory at most 64 MiB on 100,000 lists)"
  echo
  echo "| lists | job | dialsift s | rg s | x rg | met | dialsift MiB | met | rg MiB |"
  echo "|---:|---|---:|---:|---:|---|---:|---|---:|"
  for count in ${tree_choice//,/ }; do
    for job in "${jobs[@]}"; do
      p=${median_of["trees$count|$job|program"]}
      kib=${memory_of["trees$count|$job|program"]}
      memory_met="$(mib "$kib") | $(met "$(mib "$kib")" 64 "at most")"
      if ((has_rg)); then
        g=${median_of["trees$count|$job|rg"]}
        r=$(ratio "$p" "$g")
        echo "| $count | $job | $(seconds "$p") | $(seconds "$g") | $r | $(met "$r" 0.6 "at most") |" \
          "$memory_met | $(mib "${memory_of["trees$count|$job|rg"]}") |"
      else
        echo "| $count | $job | $(seconds "$p") | - | - | - | $memory_met | - |"
      fi
    done
  done
fi

if has "$parts" rename; then
  echo
  echo "The floor's result on $usable cores, step by step (medians, ms): replacing an earlier" \
    "result of the same size, in the same folder, after a sync"
  echo
  echo "| job | result bytes | case | write | write-back start | close | rename | all |"
  echo "|---|---:|---|---:|---:|---:|---:|---:|"
  for job in "${rename_jobs[@]}"; do
    for case in "${cases[@]}"; do
      row=
      for column in 1 2 3 4 5; do
        row+=" $(awk -v c="$column" 'NF { print $c * 1000 }' <<<"${phases_of[$job|$case]}" |
          median | awk '{ printf "%.2f", $1 / 1000 }') |"
      done
      echo "| $job | ${result_bytes[list.txt|$job]} | $case |$row"
    done
  done
  echo
  echo "write-back start: sync_file_range(SYNC_FILE_RANGE_WRITE) on the temporary before its" \
    "close; all: from the start until the readers and both writers are done."
fi

if has "$parts" big; then
  core_counts=(1 "$usable")
  floor_table big "The list repeated to $(wc -c <big.txt) bytes: each job against its floor"
  echo
  echo "The same list: one core against every core, and against rg -j $usable"
  echo
  echo "| job | form | 1 core s | $usable cores s | x 1 core | rg s | x rg |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  for job in "${jobs[@]}"; do
    for form in classic filter; do
      one=${median_of["big|$job|$form|1|program"]}
      all=${median_of["big|$job|$form|$usable|program"]}
      g=-
      r=-
      if ((has_rg)); then
        g=${median_of["big|$job|rg"]}
        r=$(ratio "$all" "$g")
        g=$(seconds "$g")
      fi
      echo "| $job | $form | $(seconds "$one") | $(seconds "$all") | $(ratio "$all" "$one") | $g | $r |"
    done
  done
fi
