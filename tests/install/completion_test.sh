#!/usr/bin/env bash
# The completions of orvane-replace-cli, run in each shell as a user's Tab would run them:
# options, the actions after --action, and folders only after --path.
# Usage: completion_test.sh bash|fish|zsh COMPLETIONS_FOLDER
set -euo pipefail
shell=$1
completions=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/site"
touch "$scratch/sitemap.txt"

failures=0
# expect SHELL "typed words" "offered candidates, one per line" (sorted, exact)
expect() {
    local actual
    actual=$(printf '%s\n' "$3" | sort -u)
    local wanted
    wanted=$(printf '%s\n' "$4" | sort -u)
    if [[ $actual != "$wanted" ]]; then
        printf '%s: "%s" offered:\n%s\nwanted:\n%s\n\n' "$1" "$2" "$actual" "$wanted" >&2
        failures=$((failures + 1))
    fi
}

# bash: call the completion function the way readline does.
bash_complete() {
    bash --norc -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        shift
        read -ra COMP_WORDS <<<"$1"
        [[ $1 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE=$1
        COMP_POINT=${#COMP_LINE}
        complete -p orvane-replace-cli >/dev/null
        "$(complete -p orvane-replace-cli | sed -E "s/.*-F ([^ ]+).*/\1/")" orvane-replace-cli \
            "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}"' bash "$completions/orvane-replace-cli.bash" "$1"
}
bash_tests() {
    expect bash "--act" "$(bash_complete "orvane-replace-cli --act")" "--action"
    expect bash "--action b" "$(bash_complete "orvane-replace-cli --action b")" $'before\nbetween'
    expect bash "--no" "$(bash_complete "orvane-replace-cli --no")" $'--no-ignore\n--no-subfolders'
    expect bash "--hard-links t" "$(bash_complete "orvane-replace-cli --hard-links t")" "through"
    expect bash "--encoding win" "$(bash_complete "orvane-replace-cli --encoding win")" \
        $'windows-1250\nwindows-1251\nwindows-1252'
    expect bash "--line-breaks a" "$(bash_complete "orvane-replace-cli --line-breaks a")" "any"
    expect bash "--path site" "$(cd "$scratch" && bash_complete "orvane-replace-cli --path site")" "site"
    # The masks are offered quoted, never expanded against the files of the current folder.
    expect bash "--mask" "$(cd "$scratch" && bash_complete "orvane-replace-cli --mask ")" \
        $'\'*.htm,*.html,*.asp,*.txt\'\n\'*.*\''
    expect bash "--mask '*.*" "$(cd "$scratch" && bash_complete "orvane-replace-cli --mask '*.*")" "'*.*'"
    expect bash "--find-file site" "$(cd "$scratch" && bash_complete "orvane-replace-cli --find-file site")" \
        $'site\nsitemap.txt'
}

# fish: its own completion query.
fish_complete() {
    fish --no-config -c "source '$completions/orvane-replace-cli.fish'; complete -C'$1'" | cut -f1
}
fish_tests() {
    expect fish "--act" "$(fish_complete "orvane-replace-cli --act")" "--action"
    expect fish "--action b" "$(fish_complete "orvane-replace-cli --action b")" $'before\nbetween'
    expect fish "--mask" "$(cd "$scratch" && fish_complete "orvane-replace-cli --mask ")" \
        $'*.htm,*.html,*.asp,*.txt\n*.*'
    expect fish "--path site" "$(cd "$scratch" && fish_complete "orvane-replace-cli --path site")" "site/"
    expect fish "--hard-links " "$(fish_complete "orvane-replace-cli --hard-links ")" $'copy\nthrough'
    expect fish "--encoding E" "$(fish_complete "orvane-replace-cli --encoding E")" $'EUC-JP\nEUC-KR'
    expect fish "--line-breaks " "$(fish_complete "orvane-replace-cli --line-breaks ")" $'exact\nany'
}

# zsh: the completion system in an interactive shell on a pseudo-terminal, listing choices.
zsh_complete() {
    # A pseudo-terminal that never answers must not hang the tests.
    timeout 30 zsh -f "$here/zsh_complete.zsh" "$completions" "$1"
}
zsh_tests() {
    expect zsh "--act" "$(zsh_complete "orvane-replace-cli --act")" "--action"
    expect zsh "--action b" "$(zsh_complete "orvane-replace-cli --action b")" $'before\nbetween'
    expect zsh "--mask" "$(cd "$scratch" && zsh_complete "orvane-replace-cli --mask ")" \
        $'*.htm,*.html,*.asp,*.txt\n*.*'
    expect zsh "--path site" "$(cd "$scratch" && zsh_complete "orvane-replace-cli --path site")" "site"
    expect zsh "--find-file x --f" "$(zsh_complete "orvane-replace-cli --find-file x --f")" ""
    expect zsh "--hard-links=" "$(zsh_complete "orvane-replace-cli --hard-links=")" $'copy\nthrough'
    expect zsh "--line-breaks=" "$(zsh_complete "orvane-replace-cli --line-breaks=")" $'exact\nany'
    expect zsh "--encoding=K" "$(zsh_complete "orvane-replace-cli --encoding=K")" "KOI8-R"
}

case $shell in
bash | fish | zsh) "${shell}_tests" ;;
*)
    echo "usage: $0 bash|fish|zsh COMPLETIONS_FOLDER" >&2
    exit 2
    ;;
esac

((failures == 0)) || exit 1
echo "$shell completes orvane-replace-cli"
