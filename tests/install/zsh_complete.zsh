# Lists the candidates zsh's completion offers for a command line, one per line.
# Usage: zsh -f zsh_complete.zsh COMPLETIONS_FOLDER "typed words"
# A hook wrapped around compadd records what the completion function offers, in an
# interactive zsh on a pseudo-terminal, since completion only runs inside the line editor.
# Tab runs a widget that completes and then prints an end marker, so the listing is read
# whole however slowly the shell answers: typed-ahead keys never race the completion.
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "PS1='' PS2=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "zstyle ':completion:*' menu no"
zpty -w shell 'list-then-mark() { zle list-choices; print -rn -- "LISTED""-ALL" >/dev/tty }; zle -N list-then-mark; bindkey "^I" list-then-mark'
# Each offered word is printed between markers; the real compadd still runs.
zpty -w shell 'compadd() { local -a __offered; builtin compadd -O __offered "$@"; (( $#__offered )) && print -rl -- "[[offered]]"${^__offered}"<<offered>>" >/dev/tty; builtin compadd "$@" }'
zpty -w shell 'print READ""Y'
zpty -r shell ignored '*READY*'
zpty -n -w shell "$2"$'\t'
zpty -r shell output '*LISTED-ALL*'
zpty -d shell
print -r -- "$output" | tr -d '\r' | grep -o '\[\[offered\]\][^ ]*<<offered>>' |
    sed -e 's/^\[\[offered\]\]//' -e 's/<<offered>>$//' | sort -u
