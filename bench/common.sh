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
