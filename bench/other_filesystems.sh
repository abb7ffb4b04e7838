#!/usr/bin/env bash
# The durable replace benchmark (run_bench.sh --only durable) on other file systems: each one
# made fresh on a loop device over a sparse file, mounted, given the corpora, benchmarked and
# taken down again. Root only (losetup, mount).
#
#   bench/other_filesystems.sh [--runs N] [--fs xfs,btrfs] [--size 6G]
#
# Writes bench/out/results-<fs>.md beside run_bench.sh's own results. The image files lie in
# ORVANE_BENCH_DATA (default /tmp), so the loop device's writes reach that disk.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
data=${ORVANE_BENCH_DATA:-/tmp}
runs=5
filesystems=xfs,btrfs
size=6G
while (($#)); do
    case $1 in
    --runs) runs=$2; shift 2 ;;
    --fs) filesystems=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    -h | --help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
    esac
done
[[ $(id -u) == 0 ]] || { echo "needs root: it makes and mounts file systems" >&2; exit 2; }

mnt=
image=
cleanup() {
    if [[ -n $mnt ]]; then
        umount "$mnt" 2>/dev/null || true
        rmdir "$mnt" 2>/dev/null || true
    fi
    [[ -n $image ]] && rm -f "$image"
    mnt= image=
}
trap cleanup EXIT

IFS=, read -r -a list <<<"$filesystems"
for fs in "${list[@]}"; do
    case $fs in
    xfs) mkfs=(mkfs.xfs -q -f) ;;
    btrfs) mkfs=(mkfs.btrfs -q -f) ;;
    ext4) mkfs=(mkfs.ext4 -q -F) ;;
    *) echo "unknown file system: $fs" >&2; exit 2 ;;
    esac
    command -v "${mkfs[0]}" >/dev/null || { echo "missing ${mkfs[0]}: run scripts/install-deps.sh" >&2; exit 2; }
    image=$(mktemp "$data/orvane-$fs-XXXXXX.img")
    truncate -s "$size" "$image"
    "${mkfs[@]}" "$image"
    mnt=$(mktemp -d "/tmp/orvane-$fs-XXXXXX")
    mount -o loop "$image" "$mnt"
    echo "== $fs on $(findmnt -no SOURCE "$mnt") ($size, image in $data)"
    ORVANE_BENCH_DATA=$mnt "$top/bench/run_bench.sh" --runs "$runs" --only durable
    {
        echo "# Durable replace on $fs (loop device over a sparse file in $data, $size)"
        echo
        cat "$top/bench/out/results.md"
    } >"$top/bench/out/results-$fs.md"
    cleanup
done
echo "Written to $top/bench/out/results-{${filesystems}}.md"
