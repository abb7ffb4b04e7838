# Lists the candidates zsh's completion offers for a command line, one per line.
# Usage: zsh -f zsh_complete.zsh COMPLETIONS_FOLDER "typed words"
# A hook wrapped around compadd records what the completion function offers, in an
# interactive zsh on a pseudo-terminal, since completion only runs inside the line editor.
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "PS1='' PS2=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "zstyle ':completion:*' menu no; bindkey '^I' list-choices"
# Each offered word is printed between markers; the real compadd still runs.
zpty -w shell 'compadd() { local -a __offered; builtin compadd -O __offered "$@"; (( $#__offered )) && print -rl -- "[[offered]]"${^__offered}"<<offered>>" >/dev/tty; builtin compadd "$@" }'
zpty -w shell 'print READ""Y'
zpty -r shell ignored '*READY*'
zpty -n -w shell "$2"$'\t'
# Ctrl+U drops the line; the marker printed after it tells that the listing is complete.
zpty -n -w shell $'\x15print DO""NE\n'
zpty -r shell output '*DONE*'
zpty -d shell
print -r -- "$output" | tr -d '\r' | grep -o '\[\[offered\]\][^ ]*<<offered>>' |
    sed -e 's/^\[\[offered\]\]//' -e 's/<<offered>>$//' | sort -u
