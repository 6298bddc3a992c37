#!/usr/bin/env python3
"""Runs the peer benchmark's executables interleaved and prints its table.

For each thread count asked for, every round runs the host backend's
executable, then the OpenMP loops', then HIP-CPU's (when it was built), each
in a process of its own; a row's figure is the median of its rounds. Then it
prints, per thread count, the markdown table of docs/performance.md with the
load average before and after.

At a limited thread count n the host backend and the OpenMP loops get
OMP_NUM_THREADS=n. HIP-CPU's workers are oneTBB's, which has no such setting:
its default is one worker per CPU the process may use, so HIP-CPU's process
is restricted to n CPUs (as `taskset -c` would do), which its runtime's
polling thread then shares. --pin-all restricts the other two runners to the
same CPUs as well.

    hostrt/bench/peer/run_peer_bench.py --build-dir build/host
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

RUNNERS = [
    ("host", "hostrt_peer_bench"),
    ("openmp", "hostrt_peer_openmp_bench"),
    ("hip_cpu", "hostrt_peer_hip_cpu_bench"),
]
BENCH_DIR = os.path.join("hostrt", "bench", "peer")

# What the table calls each row, in the order it lists them.
ROWS = [
    ("empty_256x512", "1. empty kernel, 256 x 512"),
    ("scale_per_thread", "2. `y[i] = a*x[i]`, one element per thread, 25M floats"),
    ("scale_grid_stride_256x512", "3. the same, grid-stride loop, 256 x 512"),
    ("block_reduce_shared", "4. block reduction in shared memory, 512 threads"),
    ("warp_reduce_shuffle", "5. warp-shuffle reduction, 512 threads"),
    ("histogram_shared_atomics", "6. 256-bin shared histogram, 25M bytes"),
    ("matrix_product_tiled", "7. tiled 16 x 16 matrix product, 1024 x 1024"),
    ("launch_sync_1x32_x10000", "8. 10,000 launches of 1 x 32, each synchronised"),
]

SECONDS_PER_UNIT = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join("build", "host"),
                        help="the build tree holding hostrt/bench/peer/ (default: build/host)")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each executable per thread count (default: 3)")
    parser.add_argument("--threads", default="default,2",
                        help="comma-separated thread counts; 'default' leaves each runtime its own (default: default,2)")
    parser.add_argument("--cpus", default=None,
                        help="comma-separated CPUs for a limited thread count (default: the first n the process may use)")
    parser.add_argument("--pin-all", action="store_true",
                        help="at a limited thread count, restrict every runner to the CPUs, not HIP-CPU's alone")
    parser.add_argument("--filter", default=None, help="passed on as --benchmark_filter")
    parser.add_argument("--min-time", default=None, help="passed on as --benchmark_min_time")
    return parser.parse_args()


def executables(build_dir):
    found = {}
    for key, name in RUNNERS:
        path = os.path.join(build_dir, BENCH_DIR, name)
        if os.access(path, os.X_OK):
            found[key] = path
    if "host" not in found:
        sys.exit(f"{os.path.join(build_dir, BENCH_DIR, RUNNERS[0][1])} not found: build the host preset first")
    return found


def run_once(path, args, threads, cpus, pinned):
    """One run of an executable: {row: seconds, or the error text}."""
    command = [path, "--benchmark_format=json"]
    if args.filter:
        command.append(f"--benchmark_filter={args.filter}")
    if args.min_time:
        command.append(f"--benchmark_min_time={args.min_time}")
    env = dict(os.environ)
    env.pop("OMP_NUM_THREADS", None)
    if threads is not None:
        env["OMP_NUM_THREADS"] = str(threads)
    preexec = (lambda: os.sched_setaffinity(0, cpus)) if pinned else None
    done = subprocess.run(command, env=env, preexec_fn=preexec, stdout=subprocess.PIPE, check=True, text=True)
    results = {}
    for bench in json.loads(done.stdout)["benchmarks"]:
        row = bench["name"].split("/")[0]
        if bench.get("error_occurred"):
            results[row] = "wrong: " + bench.get("error_message", "")
        else:
            results[row] = bench["real_time"] * SECONDS_PER_UNIT[bench["time_unit"]]
    return results


def loads():
    return "/".join(f"{x:.1f}" for x in os.getloadavg())


def measure(found, args, threads):
    cpus = None
    if threads is not None:
        allowed = sorted(os.sched_getaffinity(0))
        cpus = [int(c) for c in args.cpus.split(",")] if args.cpus else allowed[:threads]
        if len(cpus) != threads:
            sys.exit(f"{threads} threads need {threads} CPUs, not {cpus}")
    before = loads()
    samples = {key: {} for key in found}
    for _ in range(args.rounds):
        for key, path in found.items():
            pinned = cpus is not None and (key == "hip_cpu" or args.pin_all)
            for row, value in run_once(path, args, threads, cpus, pinned).items():
                samples[key].setdefault(row, []).append(value)
    return samples, before, loads(), cpus


def median(values):
    if not values:
        return None
    wrong = [v for v in values if isinstance(v, str)]
    return wrong[0] if wrong else statistics.median(values)


def show_time(seconds):
    if seconds is None:
        return "-"
    if isinstance(seconds, str):
        return seconds
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def show_ratio(a, b):
    if not isinstance(a, float) or not isinstance(b, float):
        return "-"
    return f"{a / b:.3g}"


def table(samples):
    lines = [
        "| kernel | host backend | HIP-CPU | OpenMP loop | host / HIP-CPU | host / OpenMP |",
        "|---|---|---|---|---|---|",
    ]
    names = dict(ROWS)
    order = [row for row, _ in ROWS] + sorted(set(samples["host"]) - set(names))
    for row in order:
        if row not in samples["host"]:
            continue
        host = median(samples["host"].get(row, []))
        hip = median(samples.get("hip_cpu", {}).get(row, []))
        omp = median(samples.get("openmp", {}).get(row, []))
        lines.append(f"| {names.get(row, row)} | {show_time(host)} | {show_time(hip)} | {show_time(omp)} "
                     f"| {show_ratio(host, hip)} | {show_ratio(host, omp)} |")
    return "\n".join(lines)


def main():
    args = parse_args()
    found = executables(args.build_dir)
    if "hip_cpu" not in found:
        print("(HIP-CPU's runner was not built: configure with -DREZIRAVE2_HIP_CPU_DIR=<a HIP-CPU source tree>)\n")
    for count in args.threads.split(","):
        threads = None if count.strip() == "default" else int(count)
        samples, before, after, cpus = measure(found, args, threads)
        if threads is None:
            setting = f"default threads ({len(os.sched_getaffinity(0))} CPUs)"
        elif args.pin_all or "hip_cpu" in found:
            pinned = "every runner" if args.pin_all else "HIP-CPU"
            setting = f"{threads} threads (OMP_NUM_THREADS={threads}; {pinned} on CPUs {','.join(map(str, cpus))})"
        else:
            setting = f"{threads} threads (OMP_NUM_THREADS={threads})"
        rounds = f"the median of {args.rounds} rounds" if args.rounds > 1 else "one round"
        print(f"{setting}, {rounds}, load average (1/5/15 min) {before} before, {after} after:\n")
        print(table(samples))
        print()


if __name__ == "__main__":
    main()
