# Bash completion for dialsift: the filter form's options, and file names for the lists and
# the exchange file.
_dialsift() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    # A value of one's own: nothing to offer (file names for --xch come from -o default).
    --area | --text | --word | --threads | -j) return 0 ;;
    --xch) return 0 ;;
  esac
  if [[ $cur == -* ]]; then
    local options="--local --na --xch --area --text --word --count --files-with-matches
      --quiet --line-number --with-filename --no-filename --threads --progress --no-progress
      --help --version -c -l -q -n -H -h -j -r -R -i"
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  fi
  return 0
}
complete -o default -F _dialsift dialsift
