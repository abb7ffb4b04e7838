#!/usr/bin/env bash
# The completions of orvane-replace-cli, run in each shell as a user's Tab would run them:
# options, the actions after --action, and folders only after --path.
# Usage: completion_test.sh COMPLETIONS_FOLDER
set -euo pipefail
completions=$(cd "$1" && pwd)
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
expect bash "--act" "$(bash_complete "orvane-replace-cli --act")" "--action"
expect bash "--action b" "$(bash_complete "orvane-replace-cli --action b")" $'before\nbetween'
expect bash "--no" "$(bash_complete "orvane-replace-cli --no")" "--no-subfolders"
expect bash "--path site" "$(cd "$scratch" && bash_complete "orvane-replace-cli --path site")" "site"
# The masks are offered quoted, never expanded against the files of the current folder.
expect bash "--mask" "$(cd "$scratch" && bash_complete "orvane-replace-cli --mask ")" \
    $'\'*.htm,*.html,*.asp,*.txt\'\n\'*.*\''
expect bash "--mask '*.*" "$(cd "$scratch" && bash_complete "orvane-replace-cli --mask '*.*")" "'*.*'"
expect bash "--find-file site" "$(cd "$scratch" && bash_complete "orvane-replace-cli --find-file site")" \
    $'site\nsitemap.txt'

# fish: its own completion query.
fish_complete() {
    fish --no-config -c "source '$completions/orvane-replace-cli.fish'; complete -C'$1'" | cut -f1
}
expect fish "--act" "$(fish_complete "orvane-replace-cli --act")" "--action"
expect fish "--action b" "$(fish_complete "orvane-replace-cli --action b")" $'before\nbetween'
expect fish "--path site" "$(cd "$scratch" && fish_complete "orvane-replace-cli --path site")" "site/"

# zsh: the completion system in an interactive shell on a pseudo-terminal, listing choices.
zsh_complete() {
    zsh -f "$here/zsh_complete.zsh" "$completions" "$1"
}
expect zsh "--act" "$(zsh_complete "orvane-replace-cli --act")" "--action"
expect zsh "--action b" "$(zsh_complete "orvane-replace-cli --action b")" $'before\nbetween'
expect zsh "--find-file x --f" "$(zsh_complete "orvane-replace-cli --find-file x --f")" ""

((failures == 0)) || exit 1
echo "bash, fish and zsh complete orvane-replace-cli"
