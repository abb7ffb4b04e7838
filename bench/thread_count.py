#!/usr/bin/env python3
"""Times commands turn about on fresh copies of a tree and counts their threads.

    thread_count.py --source DIR --work DIR --runs N --baseline NAME [--dirty MB]
                    NAME=COMMAND...

Like interleave.py (a fresh synced copy before each run, every command in turn, the
--dirty writer beside it), but each command is also watched while it runs: its
/proc/<pid>/status "Threads:" line is read every millisecond, and its tasks are told
apart by name (/proc/<pid>/task/*/comm): the kernel's io_uring workers ("iou-wrk-*", which
wait for the disk on the program's behalf and take no stack of ours) and the program's own
threads. COMMAND is run by /bin/sh through exec, with $W set to the fresh copy.

Prints a Markdown table: median time and its ratio to the baseline, and the most threads
seen in any run (all, the program's own, io_uring workers).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def sample(pid):
    """(threads in all, the program's own, io_uring workers) now, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            total = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
        workers = 0
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/comm") as f:
                    if f.read().startswith("iou-"):
                        workers += 1
            except OSError:
                pass
        return total, total - workers, workers
    except (OSError, StopIteration):
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--baseline", required=True)
    parser.add_argument("--dirty", type=int, default=0, metavar="MB")
    parser.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()
    commands = []
    for item in args.commands:
        name, sep, command = item.partition("=")
        if not sep:
            parser.error(f"not NAME=COMMAND: {item}")
        commands.append((name, command))
    if args.baseline not in dict(commands):
        parser.error(f"no command named {args.baseline}")

    copy = os.path.join(args.work, "site")
    env = dict(os.environ, W=copy)
    times = {name: [] for name, _ in commands}
    most = {name: (0, 0, 0) for name, _ in commands}
    for _ in range(args.runs):
        for name, command in commands:
            subprocess.run(["rm", "-rf", args.work], check=True)
            os.makedirs(args.work)
            subprocess.run(["cp", "-a", args.source, copy], check=True)
            subprocess.run(["sync"], check=True)
            dirty = os.path.join(args.work, "unrelated-dirty-data")
            if args.dirty:
                subprocess.run(["dd", "if=/dev/zero", f"of={dirty}", "bs=1M",
                                f"count={args.dirty}", "status=none"], check=True)
            start = time.perf_counter()
            child = subprocess.Popen(["/bin/sh", "-c", "exec " + command], env=env,
                                     stdout=subprocess.DEVNULL)
            peak = [0, 0, 0]
            while child.poll() is None:
                seen = sample(child.pid)
                if seen:
                    peak = [max(a, b) for a, b in zip(peak, seen)]
                time.sleep(0.001)
            elapsed = time.perf_counter() - start
            if args.dirty:
                os.remove(dirty)
            if child.returncode not in (0, 1):
                sys.exit(f"{name} failed with status {child.returncode}")
            times[name].append(elapsed)
            most[name] = tuple(max(a, b) for a, b in zip(most[name], peak))

    base = statistics.median(times[args.baseline])
    print(f"| command | median s | min s | max s | runs | ratio to {args.baseline} "
          "| most threads | own | io_uring workers |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for name, _ in commands:
        t = times[name]
        median = statistics.median(t)
        total, own, workers = most[name]
        print(f"| {name} | {median:.3f} | {min(t):.3f} | {max(t):.3f} | {len(t)} "
              f"| {median / base:.2f} | {total} | {own} | {workers} |")


if __name__ == "__main__":
    main()
