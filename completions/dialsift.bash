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
    --binary-files | =)
      # Bash parts --binary-files=VALUE at the = sign: the value is the word after it.
      if [[ $prev == --binary-files || ${COMP_WORDS[COMP_CWORD - 2]} == --binary-files ]]; then
        [[ $cur == = ]] && cur=
        mapfile -t COMPREPLY < <(compgen -W "binary text" -- "$cur")
        return 0
      fi
      ;;
  esac
  if [[ $cur == --binary-files=* ]]; then
    mapfile -t COMPREPLY < <(compgen -P --binary-files= -W "binary text" -- "${cur#*=}")
    return 0
  fi
  if [[ $cur == -* ]]; then
    local options="--local --na --xch --area --text --word --count --files-with-matches
      --quiet --line-number --with-filename --no-filename --threads --progress --no-progress
      --binary-files --help --version -c -l -q -n -H -h -j -a -r -R -i"
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  fi
  return 0
}
complete -o default -F _dialsift dialsift
