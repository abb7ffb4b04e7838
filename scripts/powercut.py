#!/usr/bin/env python3
"""Power-cut test of a rewriting run, the way file-system people test crash consistency.

Every write, cache flush and discard the run causes is recorded below the file system (a FUSE
file that logs each one before acknowledging it, with a loop device on it). The disk is then
rebuilt as a power cut could have left it: at every flush, and at samples between flushes
where part of the disk's cache was lost. Each rebuilt disk must mount, pass its fsck, and hold
every file whole: old text or new text, or, for a file rewritten in place, a mixture only with
its whole old text in a safety copy beside it.

Needs root, /dev/fuse, loop devices, the fuse3 library and mkfs/fsck of each file system.
  powercut.py --cli build/orvane-replace-cli --recorder build/powercut-recorder [--fs ext4,...]
  powercut.py ... --control     # a rewriter that truncates and writes without a sync: it must
                                # show violations, or the test itself is blind
Exit status: 0 all held (or, with --control, violations were seen), 1 otherwise, 77 skipped.
"""
import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

FILE_SYSTEMS = {
    # name: (mkfs command, mount options, read-only check, disk size: the least each takes)
    "ext4": (["mkfs.ext4", "-q", "-F"], "", ["e2fsck", "-fn"], 64 << 20),
    "ext4-writeback": (["mkfs.ext4", "-q", "-F"], "data=writeback,noauto_da_alloc",
                       ["e2fsck", "-fn"], 64 << 20),
    "xfs": (["mkfs.xfs", "-q", "-f"], "", ["xfs_repair", "-n"], 300 << 20),
    "btrfs": (["mkfs.btrfs", "-q", "-f"], "", ["btrfs", "check", "--readonly"], 128 << 20),
}


def run(command, **kw):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **kw)


def workload(seed):
    """Files of the tree: name -> old bytes. Names ending in '@' get a second hard link."""
    rnd = random.Random(seed)
    files = {}
    for i in range(14):
        lines = []
        for j in range(rnd.randrange(200, 3000)):
            lines.append(("old %d %d " % (i, j)) + "x" * rnd.randrange(0, 40))
        name = ("a/" if i % 2 else "b/") + "f%02d.txt" % i
        files[name] = ("\n".join(lines) + "\n").encode()
    return files


LINKED = ("a/f01.txt", "b/f04.txt")


def new_text(old):
    return old.replace(b"old", b"NEWER")


def populate(image, options, files):
    with tempfile.TemporaryDirectory() as mnt:
        run(["mount", "-o", "loop" + ("," + options if options else ""), image, mnt], check=True)
        try:
            for name, data in files.items():
                path = os.path.join(mnt, "tree", name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
            for name in LINKED:
                os.link(os.path.join(mnt, "tree", name), os.path.join(mnt, "tree", name + ".link"))
            os.sync()
        finally:
            run(["umount", mnt], check=True)


def control_rewrite(tree, files):
    # Truncates and writes in place, no sync: what a careless tool does.
    for name, old in files.items():
        with open(os.path.join(tree, name), "r+b") as f:
            f.truncate(0)
            f.write(new_text(old))


def record(work, fs, options, cli, recorder, files, control):
    image = os.path.join(work, "image")
    log = os.path.join(work, "log")
    mnt = os.path.join(work, "fuse")
    fsmnt = os.path.join(work, "fs")
    os.makedirs(mnt)
    os.makedirs(fsmnt)
    daemon = subprocess.Popen([recorder, image, log, mnt], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    loop = None
    try:
        for _ in range(100):
            if os.path.exists(os.path.join(mnt, "disk")):
                break
            time.sleep(0.05)
        loop = run(["losetup", "--direct-io=on", "-f", "--show", os.path.join(mnt, "disk")],
                   check=True).stdout.decode().strip()
        run(["mount"] + (["-o", options] if options else []) + [loop, fsmnt], check=True)
        tree = os.path.join(fsmnt, "tree")
        if control:
            control_rewrite(tree, files)
        else:
            # Every name of a linked file edited in place: the rewrite a power cut can mix.
            result = run([cli, "--path", tree, "--find", "old", "--text", "NEWER", "--paths",
                          "--hard-links=through"])
            if result.returncode != 0:
                raise RuntimeError("the run failed: " + result.stdout.decode(errors="replace"))
        run(["umount", fsmnt], check=True)
    finally:
        if loop:
            run(["losetup", "-d", loop])
        run(["fusermount3", "-u", mnt])
        daemon.wait(timeout=30)
    return log


def read_log(log):
    events = []
    with open(log, "rb") as f:
        data = f.read()
    at = 0
    while at < len(data):
        kind = chr(data[at])
        offset, length = struct.unpack("<QQ", data[at + 1:at + 17])
        at += 17
        payload = None
        if kind == "W":
            payload = (at, length)
            at += length
        events.append((kind, offset, length, payload))
    return data, events


def cut_points(events, samples, rnd, most):
    """(name, indexes of the events applied) for every flush and samples between them."""
    flushes = [i for i, e in enumerate(events) if e[0] == "F"]
    if len(flushes) > most:
        flushes = sorted(rnd.sample(flushes, most))
    cuts = []
    for f in flushes:
        cuts.append(("flush %d" % f, list(range(f))))
        # Since the flush before it, part of what was written may be lost.
        previous = max([p for p in (e for e in range(f) if events[e][0] == "F")] or [-1])
        pending = [i for i in range(previous + 1, f) if events[i][0] != "F"]
        for s in range(samples if len(pending) > 1 else 0):
            kept = sorted(rnd.sample(pending, rnd.randrange(0, len(pending))))
            cuts.append(("flush %d, %d of %d lost" % (f, len(pending) - len(kept), len(pending)),
                         list(range(previous + 1)) + kept))
    cuts.append(("end", list(range(len(events)))))
    return cuts


def build(base, target, data, events, applied):
    # Sparse: only what mkfs and the writes filled takes time to copy.
    subprocess.run(["cp", "--sparse=always", base, target], check=True)
    fd = os.open(target, os.O_RDWR)
    try:
        for i in applied:
            kind, offset, length, payload = events[i]
            if kind == "W":
                os.pwrite(fd, data[payload[0]:payload[0] + payload[1]], offset)
            elif kind == "D":
                os.pwrite(fd, b"\0" * length, offset)
    finally:
        os.close(fd)


def check(image, fs, options, check_command, files):
    """The violations found on the disk `image` (a list of texts)."""
    violations = []
    with tempfile.TemporaryDirectory() as mnt:
        mounted = run(["mount", "-o", "loop" + ("," + options if options else ""), image, mnt])
        if mounted.returncode != 0:
            return ["does not mount: " + mounted.stdout.decode(errors="replace").strip()]
        try:
            tree = os.path.join(mnt, "tree")
            for name, old in files.items():
                path = os.path.join(tree, name)
                try:
                    with open(path, "rb") as f:
                        now = f.read()
                except OSError as e:
                    violations.append("%s: %s" % (name, e.strerror))
                    continue
                folder, base = os.path.split(path)
                copies = [c for c in os.listdir(folder)
                          if c.startswith("." + base + ".orvane-") and c.endswith(".orig")]
                whole = False
                for c in copies:
                    with open(os.path.join(folder, c), "rb") as f:
                        copy = f.read()
                    # A copy left beside a file is what its user restores from: never a
                    # partial or foreign one.
                    if copy != old and len(copy) == len(old):
                        violations.append("%s: a safety copy of the right size holds other bytes"
                                          % name)
                    whole = whole or copy == old
                if now in (old, new_text(old)):
                    continue
                if name in LINKED and whole:
                    continue  # mixed, with its whole old text beside it
                violations.append("%s: %d bytes, neither old (%d) nor new (%d)%s" % (
                    name, len(now), len(old), len(new_text(old)),
                    ", no whole safety copy" if name in LINKED else ""))
        finally:
            run(["umount", mnt])
    fsck = run(check_command + [image])
    if fsck.returncode != 0:
        violations.append("fsck: " + fsck.stdout.decode(errors="replace").strip().splitlines()[-1])
    return violations


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--recorder", required=True)
    parser.add_argument("--fs", default=",".join(FILE_SYSTEMS))
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--samples", type=int, default=2, help="cuts between two flushes")
    parser.add_argument("--most", type=int, default=40, help="flushes looked at per run")
    parser.add_argument("--control", action="store_true")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    missing = []
    if os.geteuid() != 0:
        missing.append("root")
    if not os.path.exists("/dev/fuse"):
        missing.append("/dev/fuse")
    if not os.path.exists("/dev/loop-control"):
        missing.append("loop devices")
    for tool in ("fusermount3", "losetup", "mount"):
        if not shutil.which(tool):
            missing.append(tool)
    systems = [s for s in args.fs.split(",") if s]
    for s in list(systems):
        mkfs, _, fsck, _ = FILE_SYSTEMS[s]
        if not shutil.which(mkfs[0]) or not shutil.which(fsck[0]):
            print("skipping %s: %s or %s missing" % (s, mkfs[0], fsck[0]))
            systems.remove(s)
    if missing or not systems:
        print("power-cut test skipped: needs " + ", ".join(missing or ["a file system's tools"]))
        return 77

    rnd = random.Random(args.seed)
    total_cuts = 0
    total_violations = 0
    for s in systems:
        mkfs, options, fsck, size = FILE_SYSTEMS[s]
        for r in range(args.runs):
            files = workload(args.seed * 1000 + r)
            with tempfile.TemporaryDirectory(dir="/var/tmp") as work:
                image = os.path.join(work, "image")
                with open(image, "wb") as f:
                    f.truncate(size)
                run(mkfs + [image], check=True)
                populate(image, options, files)
                base = os.path.join(work, "base")
                subprocess.run(["cp", "--sparse=always", image, base], check=True)
                log = record(work, s, options, args.cli, args.recorder, files, args.control)
                data, events = read_log(log)
                cuts = cut_points(events, args.samples, rnd, args.most)
                found = 0
                for name, applied in cuts:
                    cut = os.path.join(work, "cut")
                    build(base, cut, data, events, applied)
                    violations = check(cut, s, options, fsck, files)
                    os.unlink(cut)
                    for v in violations:
                        print("%s run %d, cut at %s: %s" % (s, r, name, v))
                    found += len(violations)
                total_cuts += len(cuts)
                total_violations += found
                print("%s run %d: %d events, %d cut points, %d violations" % (
                    s, r, len(events), len(cuts), found))
    print("%d cut points, %d violations" % (total_cuts, total_violations))
    if args.control:
        return 0 if total_violations > 0 else 1
    return 0 if total_violations == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
