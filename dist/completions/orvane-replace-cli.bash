# bash completion for orvane-replace-cli                             -*- shell-script -*-

_orvane_replace_cli()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --path)
            _filedir -d
            return
            ;;
        --find-file | --text-file | --end-file)
            _filedir
            return
            ;;
        --action)
            COMPREPLY=($(compgen -W 'replace before after between delete find' -- "$cur"))
            return
            ;;
        --mask)
            # Offered in quotes, or the shell would expand the stars into file names.
            local mask
            COMPREPLY=()
            for mask in "'*.htm,*.html,*.asp,*.txt'" "'*.*'"; do
                [[ $mask == "$cur"* || ${mask:1} == "$cur"* ]] && COMPREPLY+=("$mask")
            done
            return
            ;;
        --hard-links)
            COMPREPLY=($(compgen -W 'copy through' -- "$cur"))
            return
            ;;
        --encoding)
            COMPREPLY=($(compgen -W 'none GB18030 Big5 Shift_JIS EUC-JP EUC-KR windows-1250 windows-1251 windows-1252 ISO-8859-1 ISO-8859-2 ISO-8859-15 KOI8-R' -- "$cur"))
            return
            ;;
        --line-breaks)
            COMPREPLY=($(compgen -W 'exact any' -- "$cur"))
            return
            ;;
        --find | --text | --end)
            # Free text: nothing to offer.
            return
            ;;
        --help | -h | --version | -V)
            return
            ;;
    esac

    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--path --mask --no-subfolders --action --find --text --end
            --find-file --text-file --end-file --dry-run -n --diff --json --paths --null -0
            --binary --no-ignore --hard-links= --encoding --line-breaks= --help -h --version -V' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    fi
} &&
    complete -F _orvane_replace_cli orvane-replace-cli

# ex: filetype=sh
