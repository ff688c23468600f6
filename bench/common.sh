# What the benchmark scripts share: a scratch folder removed at the end, messages on standard
# error, and packages installed when missing (as root). Sourced with the folder's name part.
# shellcheck shell=bash

bench_scratch() {  # name part: the scratch folder, removed at the end, in $work
  work=$(mktemp -d "${TMPDIR:-/tmp}/dialsift-$1.XXXXXX")
  trap 'rm -rf -- "$work"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
}

say() { printf '%s\n' "$*" >&2; }

# The list's lines ($1, default 1,000,000), ROUNDS (default $2) and SEED (default 1994) in
# $lines, $rounds and $seed; false when one is not a number.
bench_sizes() {
  lines=${1:-1000000}
  rounds=${ROUNDS:-$2}
  seed=${SEED:-1994}
  [[ $lines =~ ^[0-9]+$ && $rounds =~ ^[1-9][0-9]*$ && $seed =~ ^[0-9]+$ ]]
}

# Takes the options --baseline BIN from the arguments into $baseline, the words after them
# into the array rest; false on any other option.
bench_take_baseline() {
  baseline=
  rest=()
  while (($# > 0)); do
    case $1 in
      --baseline) (($# >= 2)) || return 1; baseline=$2; shift 2 ;;
      -*) return 1 ;;
      *) break ;;
    esac
  done
  rest=("$@")
}

install_package() {  # command, package
  command -v "$1" >/dev/null 2>&1 && return 0
  if [[ $(id -u) -ne 0 ]]; then
    say "note: $1 is missing; install $2 (as root) to include it"
    return 1
  fi
  say "installing $2"
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2"; } >&2 ||
    { say "note: could not install $2"; return 1; }
}

# The path of the program `$1` from the root, for a script that goes on elsewhere; exits 2
# when it is not a program.
absolute_program() {
  local path
  path=$(cd -- "$(dirname -- "$1")" && pwd)/$(basename -- "$1")
  [[ -x $path ]] || { echo "$0: $1 is not a program" >&2; exit 2; }
  printf '%s\n' "$path"
}

# Builds the bench preset's targets named after the project's root `$1` (a release build with
# the benchmark tools), configuring it first if need be; sets $dialsift and $generator.
bench_build() {
  local root=$1
  shift
  (cd -- "$root" && { [[ -f build/bench/CMakeCache.txt ]] || cmake --preset bench >&2; } &&
    cmake --build --preset bench --target "$@" >&2)
  # shellcheck disable=SC2034  # for the script that sources this
  dialsift=$root/build/bench/dialsift
  # shellcheck disable=SC2034
  generator=$root/build/bench/bench/generate_list
}

# For a script that times jobs on one generated list on every core and on one: builds as
# bench_build does (the program and the generator) under the root `$1`, checks for GNU time and
# taskset, and in the scratch folder writes list.txt and dialsift.xch of `$2` lines with the
# seed `$3`; goes there, and sets $all_cores, $first_core (for taskset -c) and $usable.
bench_generated_list() {
  bench_build "$1" dialsift generate_list
  [[ -x /usr/bin/time ]] || install_package /usr/bin/time time || { say "GNU time is needed"; exit 1; }
  command -v taskset >/dev/null || { say "taskset (util-linux) is needed"; exit 1; }
  # shellcheck disable=SC2154  # work is bench_scratch's
  cd -- "$work" || exit 1
  "$generator" "$2" "$3" list.txt dialsift.xch
  all_cores=$(taskset -pc $$ | sed 's/.*: //')
  # shellcheck disable=SC2034  # for the script that sources this
  first_core=${all_cores%%[,-]*}
  # shellcheck disable=SC2034
  usable=$(nproc)
}

# Builds the program of commit `$2` of the checkout `$1` once, outside it, in
# ${BASELINE_DIR:-${TMPDIR:-/tmp}/dialsift-baseline-COMMIT} (kept for the next run); sets
# $baseline to it.
baseline_build() {
  local root=$1 commit dir
  commit=$(git -C "$root" rev-parse --short "$2^{commit}") || { say "no commit $2"; exit 2; }
  dir=${BASELINE_DIR:-${TMPDIR:-/tmp}/dialsift-baseline-$commit}
  if [[ ! -x $dir/build/dialsift ]]; then
    say "building the baseline $commit in $dir"
    mkdir -p -- "$dir"
    git -C "$root" archive "$commit" | tar -x -C "$dir"
    if ! cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >&2 ||
      ! cmake --build "$dir/build" -j "${BUILD_JOBS:-6}" --target dialsift >&2; then
      say "the baseline does not build"
      exit 1
    fi
  fi
  # shellcheck disable=SC2034  # for the script that sources this
  baseline=$dir/build/dialsift
}

# Cuts the list `$1` into lists of `$2` lines under the folder `$3`, a hundred lists to a
# subfolder ($3/d000/l000000.txt, ...); the lines keep their CR LF. Exits when lines are lost.
make_tree() {
  mkdir -- "$3"
  awk -v per="$2" -v top="$3" '
    (NR - 1) % per == 0 {
      if (file != "") close(file)
      n = int((NR - 1) / per)
      folder = sprintf("%s/d%03d", top, int(n / 100))
      if (n % 100 == 0) system("mkdir " folder)
      file = sprintf("%s/l%06d.txt", folder, n)
    }
    { print > file }' "$1"
  cmp -s "$1" <(find "$3" -type f | sort | xargs cat) || { say "the tree $3 lost lines"; exit 1; }
}

# The peers' patterns from the exchange file `$1`: $pattern, the local exchanges as one
# alternation, and $area_pattern, the shapes the area code stands in ("(908)", or 908 before
# "-" or a blank).
peer_patterns() {
  local exchanges
  exchanges=$(tail -n +2 "$1" | tr -d '\r' | paste -sd '|')
  # shellcheck disable=SC2034  # for the script that sources this
  pattern="[- )]($exchanges)[- ]"
  # shellcheck disable=SC2034
  area_pattern='\(908\)|908[- ]'
}

# The median of the numbers on standard input, one or more a line.
median() {
  tr ' ' '\n' | sed '/^$/d' | sort -n |
    awk '{ v[NR] = $1 } END { printf "%.1f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs the command `$1` of the array `commands` (its words joined by \x1f) once under GNU time,
# after a sync so that no output of an earlier command waits to be written (the classic local
# search fsyncs dialsift.xch), its standard output to out/$1.out and its standard error to
# out/$1.err: sets $elapsed (wall microseconds) and $kib (peak resident size). A status above
# 1 is an error (1 is grep's, ripgrep's and the filter form's "nothing found"): it exits.
# shellcheck disable=SC2154  # commands and labels are the sourcing script's
timed_run() {
  local argv status start stop
  IFS=$'\x1f' read -r -a argv <<<"${commands[$1]}"
  sync
  start=$EPOCHREALTIME
  status=0
  /usr/bin/time -f %M -o out/memory "${argv[@]}" >"out/$1.out" 2>"out/$1.err" || status=$?
  stop=$EPOCHREALTIME
  if ((status > 1)); then
    say "${labels[$1]}: exit status $status"
    tail -n 5 "out/$1.err" >&2
    exit 1
  fi
  # shellcheck disable=SC2034  # for the script that sources this
  elapsed=$((${stop/./} - ${start/./}))
  # shellcheck disable=SC2034
  kib=$(tail -n 1 out/memory)
}

# Runs `$1 INDEX` for the command of every label, one untimed warm-up round and then $rounds
# rounds, each command once a round, so that a change in the machine's load falls on all of
# them alike. The run sets $elapsed and $kib; they are gathered here, in samples[INDEX] (the
# times, parted by blanks) and memory[INDEX] (the highest peak).
bench_rounds() {
  local round i
  for ((round = 0; round <= rounds; round++)); do
    for i in "${!labels[@]}"; do
      "$1" "$i"
      if ((round > 0)); then
        samples[i]+=" $elapsed"
        if ((kib > ${memory[i]:-0})); then
          memory[i]=$kib
        fi
      fi
    done
    if ((round > 0)); then
      say "round $round of $rounds done"
    fi
  done
}

# Adds a command to time: its label, then its words (kept in commands[], parted by 0x1f).
add() {  # label, command words
  labels+=("$1")
  shift
  local IFS=$'\x1f'
  commands+=("$*")
}
