#!/usr/bin/env python3
"""Reads the output of `cuobjdump -sass` and prints, per kernel, the largest
number of global loads (LDG) issued whose destination register no later
instruction has read yet: the loads a thread can have in flight at once.

The listing is scanned straight through, branches ignored, so a loop body
counts as written; the figure is an upper bound read from the code, not a
measurement. Usage: sass_loads_in_flight.py FILE.sass
"""
import re
import sys


def main(path):
    kernel, best, pending = None, {}, set()
    for line in open(path):
        m = re.search(r"Function : (\S+)", line)
        if m:
            kernel, pending = m.group(1), set()
            best[kernel] = 0
            continue
        m = re.search(r"/\*[0-9a-f]{4}\*/\s+(@!?P\d\s+)?(\S+)\s+([^;]*);", line)
        if not m or kernel is None:
            continue
        op, regs = m.group(2), re.findall(r"\bR(\d+)\b", m.group(3))
        if op.startswith("LDG"):
            pending -= set(regs[1:])  # the address registers are read
            pending.add(regs[0])
        else:
            pending -= set(regs)  # read (or overwritten) before the load is used
        best[kernel] = max(best[kernel], len(pending))
    for k, v in best.items():
        print(v, k)


if __name__ == "__main__":
    main(sys.argv[1])
