#!/usr/bin/env python3
"""Histograms of the random-fill self-test's samples against their densities.

The self-test writes two records to test_scripts/test_dbuff_rand_dpr32.bin:
uniform variates on [0, 1], then standard normal variates. This script draws
the histogram of each (as a density) beside the density it should follow and
writes the figure to a PNG.

    python3 test_scripts/plot_rand.py [FILE] [-o PNG]

Defaults: the self-test's file, and plot_rand.png beside it.
"""

import argparse
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")  # files only, no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ndarray  # noqa: E402

DEFAULT_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_dbuff_rand_dpr32.bin")


def plot(uniform, normal, png, bins=200):
    uniform = uniform.ravel().astype(np.float64)
    normal = normal.ravel().astype(np.float64)
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 4.5))

    heights, _, _ = left.hist(uniform, bins=bins, range=(0.0, 1.0), density=True, histtype="stepfilled",
                              color="tab:blue", alpha=0.7, label="samples")
    left.plot([0.0, 1.0], [1.0, 1.0], color="black", lw=1.5, label="uniform density")
    left.set_xlim(-0.02, 1.02)
    # A flat histogram hides its deviations at full scale: zoom in around 1.
    spread = max(0.01, 1.5 * float(np.max(np.abs(heights - 1.0))))
    left.set_ylim(1.0 - spread, 1.0 + spread)
    left.set_title(f"dbuff_rand_dpr32: {uniform.size:,} uniform variates")
    left.set_xlabel("value")
    left.set_ylabel("density")
    left.legend(loc="lower center")

    finite = normal[np.isfinite(normal)]
    lo, hi = -6.5, 6.5
    right.hist(finite, bins=bins, range=(lo, hi), density=True, color="tab:orange", alpha=0.7, label="samples")
    x = np.linspace(lo, hi, 600)
    right.plot(x, np.exp(-0.5 * x * x) / math.sqrt(2.0 * math.pi), color="black", lw=1.5,
               label="standard normal density")
    right.set_title(
        f"dbuff_rand_dpr32n: {normal.size:,} normal variates\n"
        f"mean {finite.mean():.4f}, std {finite.std():.4f}"
    )
    right.set_xlabel("value")
    right.set_ylabel("density")
    right.legend(loc="upper right")

    fig.tight_layout()
    fig.savefig(png, dpi=100)
    plt.close(fig)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Plot the random-fill self-test's histograms to a PNG.")
    parser.add_argument("file", nargs="?", default=DEFAULT_FILE, help="record file (default: the self-test's)")
    parser.add_argument("-o", "--output", help="PNG to write (default: plot_rand.png beside the file)")
    parser.add_argument("--bins", type=int, default=200)
    args = parser.parse_args(argv)
    png = args.output or os.path.join(os.path.dirname(os.path.abspath(args.file)), "plot_rand.png")
    try:
        records = ndarray.read_ndarrays(args.file)
    except (OSError, ValueError) as e:
        print(f"plot_rand.py: {e}", file=sys.stderr)
        return 1
    if len(records) < 2 or records[0].size == 0 or records[1].size == 0:
        print(f"plot_rand.py: {args.file} must hold two non-empty records (uniform, then normal); "
              f"it holds {len(records)}", file=sys.stderr)
        return 1
    plot(records[0], records[1], png, bins=args.bins)
    print(f"wrote {png}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
