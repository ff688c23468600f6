# Bash completion for dialsift: the filter form's options, and file names for the lists and
# the exchange file.
_dialsift() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    # A value of one's own: nothing to offer (file names for --xch come from -o default).
    # --number takes a telephone number in any shape a list writes it in: 9082314470,
    # '(908) 231-4470', 1-908-231-4470, or seven digits, 231-4470. --area and --number take
    # several values parted by commas, and every job may be given again.
    --area | --number | --text | --word | --threads | -j | --max-count | -m) return 0 ;;
    # A number of lines.
    --after-context | --before-context | --context | -A | -B | -C) return 0 ;;
    # A shell pattern: nothing to offer but the file names of -o default.
    --include | --exclude | --exclude-dir) return 0 ;;
    --xch) return 0 ;;
    --binary-files | =)
      # Bash parts --binary-files=VALUE at the = sign: the value is the word after it.
      if [[ $prev == --binary-files || ${COMP_WORDS[COMP_CWORD - 2]} == --binary-files ]]; then
        [[ $cur == = ]] && cur=
        mapfile -t COMPREPLY < <(compgen -W "binary text" -- "$cur")
        return 0
      fi
      if [[ ${COMP_WORDS[COMP_CWORD - 2]} == --colo*r ]]; then
        [[ $cur == = ]] && cur=
        mapfile -t COMPREPLY < <(compgen -W "never always auto" -- "$cur")
        return 0
      fi
      ;;
  esac
  if [[ $cur == --colo*r=* ]]; then
    mapfile -t COMPREPLY < <(compgen -P "${cur%%=*}=" -W "never always auto" -- "${cur#*=}")
    return 0
  fi
  if [[ $cur == --binary-files=* ]]; then
    mapfile -t COMPREPLY < <(compgen -P --binary-files= -W "binary text" -- "${cur#*=}")
    return 0
  fi
  # --classic keeps the classic rules for the numbers and words; without it a line's numbers
  # are read as numbers and --word finds a word as grep -w does.
  if [[ $cur == -* ]]; then
    local options="--local --na --xch --area --number --text --word --classic --count
      --files-with-matches --quiet --line-number --only-matching --max-count --invert-match
      --with-filename --no-filename --threads --progress --no-progress --binary-files --color
      --colour --help --version -c -l -q -n -o -H -h -m -v -j -a -r -R -i --files-without-match
      --no-messages --null --include --exclude --exclude-dir -L -s -Z --after-context
      --before-context --context -A -B -C"
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  fi
  return 0
}
complete -o default -F _dialsift dialsift
