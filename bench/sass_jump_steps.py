#!/usr/bin/env python3
"""Reads the output of `cuobjdump -sass` for the random fills' kernels and
prints, per kernel, how many instructions a thread executes to derive its
starting state: those before the first bit of its index, those of each bit
(the jump is unrolled, one block per bit, each block ending in a branch past
the remaining bits once the index has no higher bit), and the sum for the
threads of a launch of 2^BITS threads at most (default 17: 256 x 512).

The branch past the remaining bits is found as the most frequent branch
target of the kernel. Blocks are counted as written, every instruction once
whether its predicate holds or not, so the sum is the count of one warp
whose highest index has BITS bits; an estimate read from the code, not a
measurement. Usage: sass_jump_steps.py FILE.sass [BITS]
"""
import collections
import re
import sys


def kernels(path):
    name, body = None, []
    for line in open(path):
        m = re.search(r"Function : (\S+)", line)
        if m:
            if name:
                yield name, body
            name, body = m.group(1), []
            continue
        m = re.search(r"/\*([0-9a-f]{4,})\*/\s+([^;]*);", line)
        if m and name:
            body.append((int(m.group(1), 16), m.group(2)))
    if name:
        yield name, body


def main(path, bits):
    for name, body in kernels(path):
        targets = [int(t, 16) for _, text in body for t in re.findall(r"\bBRA (0x[0-9a-f]+)", text)]
        if not targets:
            continue
        end, _ = collections.Counter(targets).most_common(1)[0]
        exits = [i for i, (_, text) in enumerate(body) if re.search(r"\bBRA 0x%x\b" % end, text)]
        per_bit = [b - a for a, b in zip(exits, exits[1:])]
        before = exits[0] + 1
        total = before + sum(per_bit[:bits])
        print("%s: %d before the bits, per bit %s; %d for indices below 2^%d"
              % (name, before, " ".join(str(n) for n in per_bit), total, bits))


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 17)
