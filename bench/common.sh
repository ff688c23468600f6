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
