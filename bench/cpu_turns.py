#!/usr/bin/env python3
"""Compares commands by the processor time they take, turn about, for a busy machine.

Wall time on a machine that is also building (or running other benchmarks) mostly measures
the neighbours; the user + system time a command itself takes moves much less. Each run's
--prepare command (e.g. a fresh copy of the tree) is run first and not counted.

    cpu_turns.py --runs N [--prepare CMD] NAME=COMMAND... (the last one is the baseline)

Prints, per command, the median and the least of the wall and the processor time, and the
ratio of each to the baseline's.
"""
import argparse
import resource
import statistics
import subprocess
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--prepare", default="")
    parser.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()
    commands = [c.split("=", 1) for c in args.commands]
    times = {name: ([], []) for name, _ in commands}
    for run in range(args.runs):
        order = commands if run % 2 == 0 else list(reversed(commands))
        for name, command in order:
            if args.prepare:
                subprocess.run(args.prepare, shell=True, check=True)
            before = resource.getrusage(resource.RUSAGE_CHILDREN)
            start = time.perf_counter()
            done = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            wall = time.perf_counter() - start
            after = resource.getrusage(resource.RUSAGE_CHILDREN)
            if done.returncode not in (0, 1):
                raise SystemExit(f"{name} failed with status {done.returncode}")
            times[name][0].append(wall)
            times[name][1].append(after.ru_utime - before.ru_utime + after.ru_stime
                                  - before.ru_stime)
    base_wall, base_cpu = times[commands[-1][0]]
    print("| command | wall median s | wall least s | cpu median s | cpu least s "
          "| cpu median ratio | wall least ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name, _ in commands:
        wall, cpu = times[name]
        print(f"| {name} | {statistics.median(wall):.4f} | {min(wall):.4f} "
              f"| {statistics.median(cpu):.4f} | {min(cpu):.4f} "
              f"| {statistics.median(cpu) / statistics.median(base_cpu):.3f} "
              f"| {min(wall) / min(base_wall):.3f} |")


if __name__ == "__main__":
    main()
