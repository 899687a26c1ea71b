# SPDX-License-Identifier: Apache-2.0
# bash completion for wipewright                           -*- shell-script -*-
# Installed as share/bash-completion/completions/wipewright; bash-completion
# loads it on the first <TAB> after "wipewright".
#
# To add an option: put it in its command's list below ("=" at the end when it
# takes a value) and, when its values can be listed, in _wipewright_values.

_wipewright_commands='version inspect wipe help'
_wipewright_opts_inspect='--json --allow-system --recursive --free-space --help'
_wipewright_opts_wipe='--yes --mode= --passes= --verify= --delete= --block --ack= --device= --allow-system --recursive --free-space --report-dir= --note= --help'
# Options that take a value only after "=" (true/false ones).
_wipewright_eq_only='delete'

# Completes the value of option $1 (without dashes) into COMPREPLY.
_wipewright_values()
{
    local cur=$2
    case $1 in
        mode) COMPREPLY=($(compgen -W 'random zero' -- "$cur")) ;;
        passes) COMPREPLY=($(compgen -W '1 2 3 4 5 6 7' -- "$cur")) ;;
        verify) COMPREPLY=($(compgen -W 'sample full' -- "$cur")) ;;
        delete) COMPREPLY=($(compgen -W 'true false' -- "$cur")) ;;
        report-dir) _filedir -d ;;
        device)
            local d devs=()
            for d in /dev/*; do [[ -b $d ]] && devs+=("$d"); done
            COMPREPLY=($(compgen -W '${devs[@]}' -- "$cur"))
            ;;
        # The block-mode phrase is an acknowledgement, and a note free text:
        # both are typed, not completed.
        *) COMPREPLY=() ;;
    esac
}

# True when option $1 (without dashes) takes its value in the next word too.
_wipewright_takes_value()
{
    [[ " $2 " == *" --$1= "* && " $_wipewright_eq_only " != *" $1 "* ]]
}

_wipewright()
{
    local cur prev words cword split
    _init_completion -s || return

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$_wipewright_commands -h --help" -- "$cur"))
        return
    fi

    local opts
    case ${words[1]} in
        inspect) opts=$_wipewright_opts_inspect ;;
        wipe) opts=$_wipewright_opts_wipe ;;
        *) return ;;
    esac

    # Walk the words before the cursor as the program parses them: options,
    # the values of those that take one, then the file, and nothing after it.
    local i w name
    for ((i = 2; i < cword; i++)); do
        w=${words[i]}
        [[ $w == -?* ]] || return
        name=${w#-}
        name=${name#-}
        [[ $name != *=* ]] && _wipewright_takes_value "$name" "$opts" && ((i++))
    done

    name=${prev#-}
    name=${name#-}
    if $split || { [[ $prev == -?* ]] && _wipewright_takes_value "$name" "$opts"; }; then
        _wipewright_values "$name" "$cur"
        return
    fi

    if [[ $cur == -* ]]; then
        local o list=()
        for o in $opts; do
            name=${o#--}
            name=${name%=}
            if [[ " $_wipewright_eq_only " == *" $name "* ]]; then list+=("$o"); else list+=("${o%=}"); fi
        done
        COMPREPLY=($(compgen -W '${list[@]}' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
} &&
    complete -F _wipewright wipewright wipewright.exe

# ex: filetype=sh
