#!/usr/bin/env bash
# Times orvane-replace-cli against the command-line tools people use for the same work
# (ripgrep, sd, sed) on generated corpora, in one run on a warm cache, checks that every
# tool's output is byte-identical to a plain reference, and prints the ratios.
#
#   bench/run_bench.sh [--runs N]
#       [--only replace,find,big,small,window,durable,cold,million,scope,encodings,threads]
#
# durable: replace on two corpus shapes, quiet and with 800 MB of unrelated unwritten data
# written just before each run, turn about with rg | sd and the floor (bench/floor.cpp).
# cold: Just Find and replace with the page cache dropped before each run (root only).
# million: Just Find over 1,000,000 small files, made on a tmpfs (/dev/shm) to spare the disk.
# scope: this build against an earlier one (ORVANE_BASELINE_CLI=path of its orvane-replace-cli),
# turn about: Just Find and replace on the bench corpus (nothing to skip there: what the binary
# and ignore checks cost), and on a web project whose .gitignore excludes a large node_modules.
# Not in the default set: it needs the earlier build.
# encodings: on the bench corpus, this build against an earlier one (ORVANE_BASELINE_CLI), turn
# about; then the same corpus converted to GB18030 (bench/encode_corpus.py) read with
# --encoding gb18030 against the UTF-8 corpus, both by this build. Not in the default set.
# threads: replace on a corpus with ~2,000 files matched, quiet and beside 800 MB of unrelated
# unwritten data, turn about with an earlier build when ORVANE_BASELINE_CLI names one, and
# with this build's thread-pool fallback (ORVANE_SYNC_THREADS=1); prints each one's time and
# the most threads it ran at once (bench/thread_count.py). Not in the default set.
#
# Environment: ORVANE_BUILD_DIR (default build/), ORVANE_BENCH_DATA (default /tmp; the
# corpora are generated there once and reused; nothing is written into the repository
# except bench/out/, which git ignores).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
here=$top/bench
build=${ORVANE_BUILD_DIR:-$top/build}
data=${ORVANE_BENCH_DATA:-/tmp}
corpus=$data/orvane-corpus
full=$data/orvane-corpus-full
big=$data/orvane-big
small=$data/orvane-small
work=$data/orvane-bench-work
out=$here/out
runs=5
only=replace,find,big,small,window,durable,cold,million

while (($#)); do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    -h | --help) sed -n '2,23p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
wants() { [[ ,$only, == *,$1,* ]]; }
threads=$data/orvane-corpus-threads

for tool in hyperfine rg sd sed python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps.sh" >&2; exit 2; }
done

FIND='Copyright 2019 Old Company Ltd'
REPL='Copyright 2026 New Company GmbH'
MASK='*.htm,*.html,*.asp,*.txt'
GLOB='*.{htm,html,asp,txt}'
# find(1)'s test for the same mask: the extension after the last dot, case counts.
MASKFIND="\\( -name '*.htm' -o -name '*.html' -o -name '*.asp' -o -name '*.txt' \\)"
export LC_ALL=C # sed and sort byte for byte

cli=$build/orvane-replace-cli
window=$build/bench_window
floor=$build/floor
[[ -x $floor ]] || floor=
[[ -x $cli ]] || { echo "note: $cli not built; timing the peers alone" >&2; cli=; }
[[ -x $window ]] || window=

q() { printf '%q' "$1"; }
mkdir -p "$out"
report=$out/results.md
: >"$report"
say() { printf '%s\n' "$*" | tee -a "$report"; }

# Copies a corpus to the work folder and flushes it, so the copy's write-back does not
# land in the timed run. Not timed.
fresh() { # source-folder
    echo "rm -rf $(q "$work") && mkdir -p $(q "$work") && cp -a $(q "$1") $(q "$work/site") && sync"
}

machine() {
    say "## Machine"
    say ""
    say "- date: $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo '?')"
    say "- cpu: $(nproc) x $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
    say "- memory: $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo)"
    say "- disk: $(findmnt -n -o SOURCE,FSTYPE -T "$data" | tr -s ' ') (rotational: $(cat /sys/block/"$(basename "$(findmnt -n -o SOURCE -T "$data")")"/queue/rotational 2>/dev/null || echo '?'))"
    say "- tools: $(rg --version | head -1), $(sd --version), $(sed --version | head -1), $(hyperfine --version)"
    say "- load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
    say ""
}

median() { python3 -c 'import statistics,sys; print(statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }

hyper() { # json-file, then hyperfine arguments
    local json=$1
    shift
    hyperfine --style basic --output pipe --export-json "$json" "$@" >"$json.log" 2>&1 ||
        { cat "$json.log" >&2; echo "hyperfine failed" >&2; exit 1; }
}

# Runs one replace command on a fresh copy and checks the tree against the reference.
check_replace() { # name, command, source-folder, mask
    local name=$1 cmd=$2 src=$3 mask=$4
    bash -c "$(fresh "$src")"
    bash -c "$cmd" >/dev/null
    local changed
    if changed=$(python3 "$here/check_tree.py" "$src" "$work/site" --mask "$mask" --find "$FIND" --text "$REPL"); then
        say "- $name: output tree identical to the reference ($changed files changed)"
    else
        say "- $name: OUTPUT DIFFERS from the reference"
        exit 1
    fi
}

# Runs one Just Find command and checks its list of paths against the reference's.
check_find() { # name, command, folder
    local name=$1 cmd=$2 dir=$3
    python3 "$here/check_tree.py" --list "$dir" --find "$FIND" --mask "$MASK" >"$out/find.expected"
    # The command line's summary line is not a path.
    bash -c "$cmd" | grep -Ev '^(Found|Replaced|Inserted) [0-9]+ files in [0-9]+ files$' |
        python3 -c 'import os,sys; [print(os.path.normpath(l.rstrip("\n"))) for l in sys.stdin]' |
        sort >"$out/find.got"
    sort -o "$out/find.expected" "$out/find.expected"
    if cmp -s "$out/find.expected" "$out/find.got"; then
        say "- $name: lists the reference's $(wc -l <"$out/find.got") files"
    else
        say "- $name: LIST DIFFERS from the reference (see $out/find.got)"
        exit 1
    fi
}

bench_replace() {
    python3 "$here/make_corpus.py" tree "$corpus" >/dev/null
    local W=$work/site names=() cmds=()
    if [[ -n $cli ]]; then
        names+=("orvane-replace-cli")
        cmds+=("$(q "$cli") --path $(q "$W") --mask $(q "$MASK") --action replace --find $(q "$FIND") --text $(q "$REPL")")
    fi
    names+=("rg | sd")
    cmds+=("rg -l0 -F $(q "$FIND") -g $(q "$GLOB") $(q "$W") | xargs -0 -r sd -s $(q "$FIND") $(q "$REPL")")
    names+=("sd (all mask files)")
    cmds+=("find $(q "$W") -type f $MASKFIND -print0 | xargs -0 -r sd -s $(q "$FIND") $(q "$REPL")")
    names+=("sed -i")
    cmds+=("find $(q "$W") -type f $MASKFIND -print0 | xargs -0 -r sed -i $(q "s/$FIND/$REPL/g")")

    say "## Replace, $(find "$corpus/site" -type f | wc -l) files, $(du -sm --apparent-size "$corpus/site" | cut -f1) MB, warm cache, fresh copy per run"
    say ""
    local i args=()
    for i in "${!names[@]}"; do
        check_replace "${names[$i]}" "${cmds[$i]}" "$corpus/site" "$MASK"
        args+=(-n "${names[$i]}" "${cmds[$i]}")
    done
    say ""
    hyper "$out/replace.json" --warmup 1 --runs "$runs" --prepare "$(fresh "$corpus/site")" "${args[@]}"
    python3 "$here/summarize.py" "$out/replace.json" --baseline "rg | sd" \
        --target "orvane-replace-cli=0.5" | tee -a "$report"
    say ""
    # The same two commands again, turn about, so a slow patch of the machine falls on both.
    if [[ -n $cli ]]; then
        say "Turn about (bench/interleave.py), $runs runs each:"
        say ""
        python3 "$here/interleave.py" --source "$corpus/site" --work "$work" --runs "$runs" \
            --baseline "rg | sd" "orvane-replace-cli=${cmds[0]//$(q "$W")/\"\$W\"}" \
            "rg | sd=${cmds[1]//$(q "$W")/\"\$W\"}" | tee -a "$report"
        say ""
    fi
}

bench_find() {
    python3 "$here/make_corpus.py" tree "$corpus" >/dev/null
    local D=$corpus/site names=() cmds=()
    if [[ -n $cli ]]; then
        names+=("orvane-replace-cli")
        cmds+=("$(q "$cli") --path $(q "$D") --mask $(q "$MASK") --action find --find $(q "$FIND") --paths")
    fi
    names+=("rg -l")
    cmds+=("rg -l -F $(q "$FIND") -g $(q "$GLOB") $(q "$D")")

    say "## Just Find, the same tree, warm cache"
    say ""
    local i args=()
    for i in "${!names[@]}"; do
        check_find "${names[$i]}" "${cmds[$i]}" "$D"
        args+=(-n "${names[$i]}" "${cmds[$i]}")
    done
    say ""
    hyper "$out/find.json" --warmup 2 --runs $((runs * 2)) "${args[@]}"
    python3 "$here/summarize.py" "$out/find.json" --baseline "rg -l" \
        --target "orvane-replace-cli=1.0" | tee -a "$report"
    say ""
}

bench_big() {
    python3 "$here/make_corpus.py" big "$big" >/dev/null
    local W=$work/site F=$work/site/big.txt names=() cmds=()
    if [[ -n $cli ]]; then
        names+=("orvane-replace-cli (synced)")
        cmds+=("$(q "$cli") --path $(q "$W") --mask '*.txt' --action replace --find $(q "$FIND") --text $(q "$REPL")")
    fi
    names+=("sed -i")
    cmds+=("sed -i $(q "s/$FIND/$REPL/g") $(q "$F")")
    names+=("sd -s")
    cmds+=("sd -s $(q "$FIND") $(q "$REPL") $(q "$F")")

    local size
    size=$(stat -c %s "$big/site/big.txt")
    say "## One text file of $((size / 1000000)) MB, 12 matches, replace"
    say ""
    local i args=() kb
    for i in "${!names[@]}"; do
        check_replace "${names[$i]}" "${cmds[$i]}" "$big/site" '*.txt'
        bash -c "$(fresh "$big/site")"
        kb=$(/usr/bin/time -f '%M' bash -c "exec ${cmds[$i]} >/dev/null" 2>&1 >/dev/null | tail -1)
        say "  peak memory $((kb / 1024)) MiB = $(python3 -c "print(f'{$kb * 1024 / $size:.2f}')") x the file"
        args+=(-n "${names[$i]}" "${cmds[$i]}")
    done
    say ""
    hyper "$out/big.json" --warmup 1 --runs "$(((runs + 1) / 2))" --prepare "$(fresh "$big/site")" "${args[@]}"
    python3 "$here/summarize.py" "$out/big.json" --baseline "sed -i" \
        --target "orvane-replace-cli (synced)=1.0" | tee -a "$report"
    say ""
}

bench_small() {
    python3 "$here/make_corpus.py" small "$small" >/dev/null
    local total
    total=$(find "$small/site" -type f | wc -l)
    say "## Just Find over many small files ($total in all), warm cache"
    say ""
    local sub n args
    for sub in h1/q1 h1 .; do
        local D
        D=$(realpath "$small/site/$sub")
        n=$(find "$D" -type f | wc -l)
        args=()
        if [[ -n $cli ]]; then
            args+=(-n "orvane-replace-cli" "$(q "$cli") --path $(q "$D") --mask $(q "$MASK") --action find --find $(q "$FIND") --paths")
        fi
        args+=(-n "rg -l" "rg -l -F $(q "$FIND") -g $(q "$GLOB") $(q "$D")")
        hyper "$out/small-$n.json" --warmup 1 --runs 3 "${args[@]}"
        say "### $n files"
        say ""
        python3 "$here/summarize.py" "$out/small-$n.json" --baseline "rg -l" --files "$n" | tee -a "$report"
        say ""
    done
    python3 - "$out" <<'EOF' | tee -a "$report"
import glob, json, statistics, sys
rows = {}
for path in glob.glob(sys.argv[1] + "/small-*.json"):
    n = int(path.rsplit("-", 1)[1].split(".")[0])
    for r in json.load(open(path))["results"]:
        rows.setdefault(r["command"], {})[n] = statistics.median(r["times"])
print("Linearity: microseconds per file at each size (flat means linear)")
print()
for name, by_n in rows.items():
    print(f"- {name}: " + ", ".join(f"{n // 1000}k: {t / n * 1e6:.2f}" for n, t in sorted(by_n.items())))
EOF
    say ""
}

bench_window() {
    if [[ -z $window ]]; then
        say "## Window: $build/bench_window not built, skipped"
        say ""
        return
    fi
    python3 "$here/make_corpus.py" tree "$corpus" >/dev/null
    local W=$work/site action secs=() stalls=() line
    say "## Window (bench_window) against the command line, the same tree"
    say ""
    for action in replace find; do
        secs=()
        stalls=()
        for ((i = 0; i < runs; i++)); do
            [[ $action == replace ]] && bash -c "$(fresh "$corpus/site")"
            local dir=$W
            [[ $action == find ]] && dir=$corpus/site
            line=$("$window" --path "$dir" --mask "$MASK" --find "$FIND" --text "$REPL" --action "$action" \
                2>>"$out/window.log" | grep window_seconds=)
            secs+=("$(sed -n 's/.*window_seconds=\([0-9.]*\).*/\1/p' <<<"$line")")
            stalls+=("$(sed -n 's/.*max_stall_ms=\([0-9.]*\).*/\1/p' <<<"$line")")
        done
        if [[ $action == replace ]]; then
            python3 "$here/check_tree.py" "$corpus/site" "$W" --mask "$MASK" --find "$FIND" --text "$REPL" >/dev/null ||
                { say "- window replace: OUTPUT DIFFERS from the reference"; exit 1; }
        fi
        local ws st cli_s=
        ws=$(median "${secs[@]}")
        st=$(python3 -c 'import sys; print(max(float(x) for x in sys.argv[1:]))' "${stalls[@]}")
        local json=$out/replace.json
        [[ $action == find ]] && json=$out/find.json
        if [[ -f $json ]]; then
            cli_s=$(python3 -c 'import json,statistics,sys
for r in json.load(open(sys.argv[1]))["results"]:
    if r["command"] == "orvane-replace-cli": print(statistics.median(r["times"]))' "$json")
        fi
        if [[ -n $cli_s ]]; then
            say "- $action: window ${ws} s (median of $runs), command line ${cli_s} s, ratio $(python3 -c "print(f'{$ws / $cli_s:.2f}')") (target <= 1.2); longest stall ${st} ms (target <= 50)"
        else
            say "- $action: window ${ws} s (median of $runs); longest stall ${st} ms (target <= 50)"
        fi
    done
    say ""
}

# Replace turn about, quiet and with unrelated unwritten data, on one corpus shape.
durable_shape() { # title, corpus folder
    local title=$1 src=$2/site list=$out/floor.list
    python3 "$here/floor_list.py" "$src" "$work/site" "$FIND" "$MASK" >"$list"
    local cmds=("orvane-replace-cli=$(q "$cli") --path \"\$W\" --mask $(q "$MASK") --action replace --find $(q "$FIND") --text $(q "$REPL")"
        "rg | sd=rg -l0 -F $(q "$FIND") -g $(q "$GLOB") \"\$W\" | xargs -0 -r sd -s $(q "$FIND") $(q "$REPL")")
    if [[ -n $floor ]]; then
        cmds+=("floor fsync=$(q "$floor") $(q "$list") $(q "$FIND") $(q "$REPL") 32 fsync >/dev/null"
            "floor syncfs=$(q "$floor") $(q "$list") $(q "$FIND") $(q "$REPL") 4 syncfs >/dev/null")
    fi
    export W=$work/site # the commands name the fresh copy "$W", as interleave.py sets it
    check_replace "orvane-replace-cli ($title)" "${cmds[0]#*=}" "$src" "$MASK"
    local dirty
    for dirty in 0 800; do
        say "### $title, $([[ $dirty == 0 ]] && echo quiet || echo "$dirty MB of unrelated unwritten data") (load $(cut -d' ' -f1 /proc/loadavg))"
        say ""
        python3 "$here/interleave.py" --source "$src" --work "$work" --runs "$runs" --dirty "$dirty" \
            --json "$out/durable-$dirty.json" --baseline "rg | sd" "${cmds[@]}" | tee -a "$report"
        say ""
    done
    python3 - "$out" <<'PY' | tee -a "$report"
import json, statistics, sys
q = {k: statistics.median(v) for k, v in json.load(open(sys.argv[1] + "/durable-0.json")).items()}
d = {k: statistics.median(v) for k, v in json.load(open(sys.argv[1] + "/durable-800.json")).items()}
us = "orvane-replace-cli"
def line(name, value, target):
    print(f"- {name}: **{value:.2f}** (target <= {target}: {'met' if value <= target else 'NOT met'})")
line("quiet, ratio to rg | sd", q[us] / q["rg | sd"], 0.5)
line("dirty, ratio to our own quiet time", d[us] / q[us], 1.2)
line("dirty, ratio to rg | sd in the same condition", d[us] / d["rg | sd"], 0.6)
for cond, t in (("quiet", q), ("dirty", d)):
    floors = [v for k, v in t.items() if k.startswith("floor")]
    if floors:
        line(f"{cond}, ratio to the floor (the faster of its two patterns)", t[us] / min(floors), 1.3)
PY
    say ""
}

bench_durable() {
    if [[ -z $cli ]]; then
        say "## Durable replace: $build/orvane-replace-cli not built, skipped"
        return
    fi
    python3 "$here/make_corpus.py" tree "$corpus" >/dev/null
    python3 "$here/make_corpus.py" tree "$full" --matched 0.25 --per-folder 300 >/dev/null
    say "## Replace, synced, quiet and beside 800 MB of unrelated unwritten data (turn about, $runs runs each)"
    say ""
    durable_shape "the bench corpus (a fifth matched, ~30 files per folder)" "$corpus"
    durable_shape "a quarter matched, ~300 files per folder" "$full"
}

bench_cold() {
    say "## Cold page cache"
    say ""
    if [[ $(id -u) != 0 ]]; then
        say "Skipped: dropping the page cache needs root."
        say ""
        return
    fi
    python3 "$here/make_corpus.py" tree "$corpus" >/dev/null
    local args=()
    [[ -n $cli ]] && args+=("orvane-replace-cli=$(q "$cli") --path $(q "$corpus/site") --mask $(q "$MASK") --action find --find $(q "$FIND") --paths")
    args+=("rg -l=rg -l -F $(q "$FIND") -g $(q "$GLOB") $(q "$corpus/site")")
    say "### Just Find (target <= 0.8 x rg -l)"
    say ""
    python3 "$here/interleave.py" --source "$corpus/site" --work "$work" --runs "$runs" --cold \
        --baseline "rg -l" "${args[@]}" | tee -a "$report"
    say ""
    args=()
    [[ -n $cli ]] && args+=("orvane-replace-cli=$(q "$cli") --path \"\$W\" --mask $(q "$MASK") --action replace --find $(q "$FIND") --text $(q "$REPL")")
    args+=("rg | sd=rg -l0 -F $(q "$FIND") -g $(q "$GLOB") \"\$W\" | xargs -0 -r sd -s $(q "$FIND") $(q "$REPL")")
    say "### Replace (target <= 0.5 x rg | sd)"
    say ""
    python3 "$here/interleave.py" --source "$corpus/site" --work "$work" --runs "$runs" --cold \
        --baseline "rg | sd" "${args[@]}" | tee -a "$report"
    say ""
}

bench_million() {
    [[ -z $cli ]] && return
    local shm=/dev/shm/orvane-million start
    say "## Just Find over small files on tmpfs ($shm), warm cache"
    say ""
    start=$(date +%s)
    python3 "$here/make_corpus.py" small "$shm/m1" --files 1000000 >/dev/null
    python3 "$here/make_corpus.py" small "$shm/m100" --files 100000 >/dev/null
    say "(corpora made or found in $(($(date +%s) - start)) s)"
    say ""
    say "| files | seconds (median of 3) | µs per file | peak memory MiB |"
    say "|---:|---:|---:|---:|"
    local d n t kb times
    for d in "$shm/m100/site" "$shm/m1/site"; do
        n=$(find "$d" -type f | wc -l)
        times=()
        for i in 1 2 3; do
            t=$( { /usr/bin/time -f '%e %M' "$cli" --path "$d" --mask "$MASK" --action find --find "$FIND" --paths >/dev/null; } 2>&1 | tail -1)
            times+=("${t% *}")
            kb=${t#* }
        done
        t=$(median "${times[@]}")
        say "| $n | $t | $(python3 -c "print(f'{$t / $n * 1e6:.2f}')") | $((kb / 1024)) |"
    done
    say ""
    say "Target: flat cost per file and flat peak memory from 100k to 1M files."
    say ""
}

machine
bench_scope() {
    local base=${ORVANE_BASELINE_CLI:-}
    if [[ -z $cli || ! -x $base ]]; then
        say "scope: set ORVANE_BASELINE_CLI to an earlier build's orvane-replace-cli"
        return
    fi
    python3 "$here/make_corpus.py" tree "$corpus" >/dev/null
    # A web project: its own sources, and an installed node_modules three times their size that
    # its .gitignore excludes, as npm leaves it.
    local project=$data/orvane-project
    if [[ ! -f $project/made ]]; then
        rm -rf "$project"
        python3 "$here/make_corpus.py" tree "$project/gen-src" --files 3000 --megabytes 24 >/dev/null
        python3 "$here/make_corpus.py" tree "$project/gen-nm" --files 9000 --megabytes 72 --seed 7 >/dev/null
        mkdir -p "$project/site"
        cp -a "$project/gen-src/site" "$project/site/src"
        cp -a "$project/gen-nm/site" "$project/site/node_modules"
        printf 'node_modules/\n' >"$project/site/.gitignore"
        git -C "$project/site" init -q
        rm -rf "$project/gen-src" "$project/gen-nm"
        touch "$project/made"
    fi
    local mask_files skipped
    mask_files=$(eval "find $(q "$project/site") -type f $MASKFIND" | wc -l)
    skipped=$(eval "find $(q "$project/site/node_modules") -type f $MASKFIND" | wc -l)
    say "## Scope: this build ($(git -C "$top" rev-parse --short HEAD)) against an earlier one ($base)"
    say ""
    say "Turn about (bench/interleave.py), $runs runs each. The project: $mask_files mask files, $skipped of them in node_modules."
    say ""
    local tree label
    for tree in corpus project; do
        local src=$corpus/site
        [[ $tree == project ]] && src=$project/site
        for label in find replace; do
            local args=(--mask "'$MASK'" --find "'$FIND'")
            if [[ $label == find ]]; then args+=(--action find --paths); else args+=(--text "'$REPL'" --paths); fi
            say "### $label, $tree"
            say ""
            python3 "$here/interleave.py" --source "$src" --work "$work" --runs "$runs" \
                --baseline "earlier" "this=$(q "$cli") --path \"\$W\" ${args[*]} >/dev/null 2>&1" \
                "earlier=$(q "$base") --path \"\$W\" ${args[*]} >/dev/null 2>&1" | tee -a "$report"
            say ""
        done
    done
}

bench_encodings() {
    local base=${ORVANE_BASELINE_CLI:-}
    if [[ -z $cli || ! -x $base ]]; then
        say "encodings: set ORVANE_BASELINE_CLI to an earlier build's orvane-replace-cli"
        return
    fi
    python3 "$here/make_corpus.py" tree "$corpus" >/dev/null
    local gb=$data/orvane-corpus-gb18030 both=$data/orvane-corpus-both
    python3 "$here/encode_corpus.py" "$corpus/site" "$gb" --codec gb18030
    if [[ ! -f $both/made || $both/made -ot $gb/stamp ]]; then
        rm -rf "$both"
        mkdir -p "$both/site"
        cp -a "$corpus/site" "$both/site/utf8"
        cp -a "$gb/site" "$both/site/gb18030"
        touch "$both/made"
    fi
    say "## Encodings: this build ($(git -C "$top" rev-parse --short HEAD)) against an earlier one ($base)"
    say ""
    say "Turn about (bench/interleave.py), $runs runs each. UTF-8 corpus: the cost of deciding each file's encoding."
    say ""
    local label
    for label in find replace; do
        local args=(--mask "'$MASK'" --find "'$FIND'")
        if [[ $label == find ]]; then args+=(--action find --paths); else args+=(--text "'$REPL'" --paths); fi
        say "### $label, UTF-8 corpus"
        say ""
        python3 "$here/interleave.py" --source "$corpus/site" --work "$work" --runs "$runs" \
            --baseline "earlier" "this=$(q "$cli") --path \"\$W\" ${args[*]} >/dev/null 2>&1" \
            "earlier=$(q "$base") --path \"\$W\" ${args[*]} >/dev/null 2>&1" | tee -a "$report"
        say ""
        say "### $label, the corpus in GB18030 (--encoding gb18030) against it in UTF-8"
        say ""
        python3 "$here/interleave.py" --source "$both/site" --work "$work" --runs "$runs" \
            --baseline "utf8" "gb18030=$(q "$cli") --path \"\$W/gb18030\" --encoding gb18030 ${args[*]} >/dev/null 2>&1" \
            "utf8=$(q "$cli") --path \"\$W/utf8\" ${args[*]} >/dev/null 2>&1" | tee -a "$report"
        say ""
    done
    say "Targets: this build within 3 % of the earlier one on UTF-8; GB18030 within 1.5 x UTF-8."
    say ""
}

bench_threads() {
    if [[ -z $cli ]]; then
        say "## Threads: $build/orvane-replace-cli not built, skipped"
        return
    fi
    python3 "$here/make_corpus.py" tree "$threads" --matched 0.28 >/dev/null
    local args="--path \"\$W\" --mask $(q "$MASK") --action replace --find $(q "$FIND") --text $(q "$REPL")"
    local cmds=("this build=$(q "$cli") $args" "thread pool=env ORVANE_SYNC_THREADS=1 $(q "$cli") $args")
    local base="this build"
    if [[ -n ${ORVANE_BASELINE_CLI:-} ]]; then
        cmds=("earlier=$(q "$ORVANE_BASELINE_CLI") $args" "${cmds[@]}")
        base=earlier
    fi
    say "## Threads of a replace (2,009 files rewritten), turn about, $runs runs each"
    say ""
    local dirty
    for dirty in 0 800; do
        say "### $([[ $dirty == 0 ]] && echo quiet || echo "$dirty MB of unrelated unwritten data") (load $(cut -d' ' -f1 /proc/loadavg))"
        say ""
        python3 "$here/thread_count.py" --source "$threads/site" --work "$work" --runs "$runs" \
            --dirty "$dirty" --baseline "$base" "${cmds[@]}" | tee -a "$report"
        say ""
    done
}

wants replace && bench_replace
wants find && bench_find
wants big && bench_big
wants small && bench_small
wants window && bench_window
wants durable && bench_durable
wants cold && bench_cold
wants million && bench_million
wants scope && bench_scope
wants encodings && bench_encodings
wants threads && bench_threads
say "Load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"
echo "Written to $report"
