# bash completion for pcxfilter: its commands, the options of each command (read
# from the command's --help the first time, so they follow the program), the values
# of the options that take a few, and the files each command takes: PCX and DCX
# pictures to import, metafiles to render, any name for an output.

# The options of command $1 of program $2, cached: _pcxfilter_all_$1 holds them all,
# _pcxfilter_valued_$1 those that take a value.
_pcxfilter_read_options() {
  local all="_pcxfilter_all_$1" valued="_pcxfilter_valued_$1"
  [[ -n ${!all+set} ]] && return
  local line options="" values=""
  local pattern='^  (-[a-zA-Z]), (--[a-z0-9-]+)( [A-Z][A-Z/]*)?|^  (--[a-z0-9-]+)( [A-Z][A-Z/]*)?'
  while IFS= read -r line; do
    [[ $line =~ $pattern ]] || continue
    if [[ -n ${BASH_REMATCH[2]} ]]; then
      options+=" ${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
      [[ -n ${BASH_REMATCH[3]} ]] && values+=" ${BASH_REMATCH[1]} ${BASH_REMATCH[2]}"
    else
      options+=" ${BASH_REMATCH[4]}"
      [[ -n ${BASH_REMATCH[5]} ]] && values+=" ${BASH_REMATCH[4]}"
    fi
  done < <(LC_ALL=C "$2" "$1" --help 2>/dev/null)
  printf -v "$all" '%s ' "$options"
  printf -v "$valued" '%s ' "$values"
}

# Files for the word $2: "pictures" (.pcx, .dcx), "metafiles" (.wmf) or "any",
# and folders to go into.
_pcxfilter_files() {
  compopt -o filenames 2>/dev/null
  if [[ $1 == any ]]; then
    mapfile -t COMPREPLY < <(compgen -f -- "$2")
    return
  fi
  local file
  mapfile -t COMPREPLY < <(compgen -d -- "$2")
  while IFS= read -r file; do
    [[ -d $file ]] && continue
    case ${file,,} in
      *.pcx | *.dcx) [[ $1 == pictures ]] && COMPREPLY+=("$file") ;;
      *.wmf) [[ $1 == metafiles ]] && COMPREPLY+=("$file") ;;
    esac
  done < <(compgen -f -- "$2")
}

# The value of option $1 in the word $2.
_pcxfilter_value() {
  local formats="wmf png bmp ppm tiff pdf" words
  case $1 in
    --reduce) words="1 2 4 8" ;;
    --screen-depth) words="1 4 8 24" ;;
    --progress) words="auto always never" ;;
    --format) words=$formats ;;
    --to)
      # A list: the formats after its last comma.
      local done=""
      [[ $2 == *,* ]] && done="${2%,*},"
      compopt -o nospace 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -P "$done" -W "$formats" -- "${2##*,}")
      return
      ;;
    --out-dir | --tree)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$2")
      return
      ;;
    --trace | --report | --files-from | --files0-from | --filter)
      _pcxfilter_files any "$2"
      return
      ;;
    *) return ;;
  esac
  mapfile -t COMPREPLY < <(compgen -W "$words" -- "$2")
}

_pcxfilter() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local commands="import batch render info version help"
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    [[ $cur == -* ]] && commands="--help --version"
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
    return
  fi
  local command=${COMP_WORDS[1]}
  case $command in
    import | batch | render | info | version) ;;
    help)
      ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
      return
      ;;
    *) return ;;
  esac
  _pcxfilter_read_options "$command" "${COMP_WORDS[0]}"
  local all="_pcxfilter_all_$command" valued="_pcxfilter_valued_$command"
  local options=${!all} values=" ${!valued}"

  # "--name=value" reaches here as "--name", "=", "value".
  if [[ $prev == = ]] && ((COMP_CWORD >= 3)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
    [[ $values == *" $prev "* ]] && _pcxfilter_value "$prev" "$cur"
    return
  fi
  if [[ $cur == = ]]; then
    [[ $values == *" $prev "* ]] && _pcxfilter_value "$prev" ""
    return
  fi
  if [[ $values == *" $prev "* ]]; then
    _pcxfilter_value "$prev" "$cur"
    return
  fi
  if [[ $cur == -?* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi

  # Which argument the word is, past the options and their values.
  local i word place=0
  for ((i = 2; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -?* ]]; then
      if [[ $values == *" $word "* ]]; then
        [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
        ((i++))
      fi
      continue
    fi
    ((place++))
  done
  case $command,$place in
    import,0 | batch,* | info,*) _pcxfilter_files pictures "$cur" ;;
    import,*) _pcxfilter_files any "$cur" ;;
    render,0) _pcxfilter_files metafiles "$cur" ;;
    render,1) _pcxfilter_files any "$cur" ;;
  esac
}

complete -F _pcxfilter pcxfilter
