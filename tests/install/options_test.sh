#!/usr/bin/env bash
# Every option the built orvane-replace-cli names in --help must be described in its man page
# and offered by each shell's completion, and the man page must describe no option --help
# lacks: a new or renamed option fails here until the installed files follow.
# Usage: options_test.sh CLI DIST_FOLDER
set -euo pipefail
cli=$1
dist=$2
help=$("$cli" --help)

# Options as the "Options:" section of --help lists them at the start of its lines (the
# descriptions and examples name other programs' options): "--long-name" or "-x".
options_section=$(sed -n '/^Options:/,/^[^ ]/p' <<<"$help" | grep -oE -- '^  -[^ ]*(, -[^ ]*)?')
mapfile -t options < <(grep -oE -- '(^|[ ,("])(--[a-z0-9][a-z0-9-]*|-[a-zA-Z0-9])([ ,=)"]|$)' <<<"$options_section" |
    grep -oE -- '--?[a-zA-Z0-9][a-z0-9-]*' | sort -u)
((${#options[@]} >= 10)) || { echo "could not read the options from --help:" >&2; echo "$help" >&2; exit 1; }

failures=0
missing() {
    echo "$1 does not mention $2" >&2
    failures=$((failures + 1))
}
# An option as a whole word of a text: not the "--text" in "--text-file".
mentions() { grep -qE -- "(^|[^a-zA-Z0-9-])$2([^a-zA-Z0-9-]|\$)" <<<"$1"; }

man=$(sed 's/\\-/-/g' "$dist/man/orvane-replace-cli.1")
bash_completion=$(cat "$dist/completions/orvane-replace-cli.bash")
zsh_completion=$(cat "$dist/completions/_orvane-replace-cli")
fish_completion=$(cat "$dist/completions/orvane-replace-cli.fish")
for option in "${options[@]}"; do
    mentions "$man" "$option" || missing "the man page" "$option"
    mentions "$bash_completion" "$option" || missing "the bash completion" "$option"
    mentions "$zsh_completion" "$option" || missing "the zsh completion" "$option"
    # fish names them "-l long-name" and "-s x".
    if [[ $option == --* ]]; then
        grep -qE -- "-l ${option#--}( |\$)" <<<"$fish_completion" || missing "the fish completion" "$option"
    else
        grep -qE -- "-s ${option#-}( |\$)" <<<"$fish_completion" || missing "the fish completion" "$option"
    fi
done

# The other way round: options the man page lists in its OPTIONS section (.TP headings).
mapfile -t documented < <(sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$dist/man/orvane-replace-cli.1" |
    grep -A1 '^\.TP' | grep -E '^\.(B|BI|BR) ' | sed 's/\\-/-/g' | grep -oE -- '--?[a-zA-Z0-9][a-z0-9-]*' | sort -u)
for option in "${documented[@]}"; do
    mentions "$help" "$option" || { echo "the man page describes $option, which --help does not name" >&2; failures=$((failures + 1)); }
done

((failures == 0)) || exit 1
echo "${#options[@]} options of --help documented and completed: ${options[*]}"
