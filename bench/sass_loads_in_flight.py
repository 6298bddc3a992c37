#!/usr/bin/env python3
"""Reads the output of `cuobjdump -sass` and prints, per function, how many
global loads (LDG) a thread can have in flight at once: the most loads issued
whose destination no later instruction has read yet.

Usage: sass_loads_in_flight.py FILE.sass

For each function it prints its maximum, then one line per loop with the
loop's figure and its address range:

    16 _ZN7zozerar12dbuff_sum_kfIfEEvPKT_iPS1_
      16 loop 0x01d0-0x0730

A loop is the code from the target of a backward branch (a BRA to an earlier
address) to the branch itself. Its body is scanned twice from an empty state,
so loads issued near its end and read in the next iteration count as in
flight together with the next iteration's. The function's figure is the
largest of a straight scan of the whole function and of its loops' figures.

A load's destination is its whole register range: two registers for .64,
four for .128. Naming any register of that range in a later instruction
counts as reading the load, and so does naming the first register of a
64-bit operand pair: [R2.64], or any register operand of an instruction
with a 64-bit modifier (.64, .U64, .S64, .F64, .WIDE) or of a
double-precision instruction (DADD, DSETP, ...), which is taken as a pair.
Predicated instructions count as if they ran: a predicated load may be in
flight, a predicated reader may read it. Branches are otherwise ignored, so
the figures are upper bounds read from the code, not measurements.
"""
import re
import sys

FUNCTION = re.compile(r"Function : (\S+)")
# "/*01d0*/  @!P0 LDG.E.64 R4, desc[UR6][R2.64] ;" (any number of address digits)
INSTRUCTION = re.compile(r"^\s*/\*([0-9a-f]+)\*/\s+(?:@!?U?P[0-9T]\s+)?([A-Z][A-Z0-9_.]*)\s*([^;]*);")
REGISTER = re.compile(r"\bR(\d+)(?:\.(64|128))?\b")
LOAD = re.compile(r"^LDG(\.|$)")
DOUBLE_OPS = {"DADD", "DMUL", "DFMA", "DSETP", "DSET", "DMNMX", "DMMA"}
WIDTH_OF_MODIFIER = {"64": 2, "U64": 2, "S64": 2, "F64": 2, "WIDE": 2, "128": 4}


def registers(text, width):
    """The register numbers named in text, each operand `width` registers
    wide unless it carries its own .64 or .128."""
    found = set()
    for m in REGISTER.finditer(text):
        first = int(m.group(1))
        w = {"64": 2, "128": 4}.get(m.group(2), width)
        found.update(range(first, first + w))
    return found


def parse(op, operands):
    """(registers read, load destination or None, branch target or None)."""
    parts = op.split(".")
    width = 2 if parts[0] in DOUBLE_OPS else 1
    for p in parts[1:]:
        width = max(width, WIDTH_OF_MODIFIER.get(p, 1))
    addresses = " ".join(re.findall(r"\[([^\]]*)\]", operands))
    rest = re.sub(r"\[[^\]]*\]", " ", operands)
    target = None
    if parts[0] == "BRA":
        m = re.search(r"0x([0-9a-f]+)\s*$", operands)
        target = int(m.group(1), 16) if m else None
    if LOAD.match(op):
        m = REGISTER.search(rest)
        if m:
            first = int(m.group(1))
            return registers(addresses, 1), set(range(first, first + width)), target
    return registers(addresses, 1) | registers(rest, width), None, target


def most_in_flight(instructions, passes=1):
    """The most loads outstanding at once over `passes` scans of the code."""
    pending, next_id, best = {}, 0, 0
    for _ in range(passes):
        for _, read, dest, _ in instructions:
            for load in {pending[r] for r in read | (dest or set()) if r in pending}:
                # Read, or its registers overwritten before the read.
                pending = {r: i for r, i in pending.items() if i != load}
            if dest:
                pending.update((r, next_id) for r in dest)
                next_id += 1
            best = max(best, len(set(pending.values())))
    return best


def analyse(path):
    """[(function, its figure, [(loop start, loop end, loop figure)])] of a listing."""
    functions = []  # (name, [(address, read, load destination, branch target)])
    with open(path) as listing:
        for line in listing:
            m = FUNCTION.search(line)
            if m:
                functions.append((m.group(1), []))
                continue
            m = INSTRUCTION.match(line)
            if m and functions:
                address, op, operands = int(m.group(1), 16), m.group(2), m.group(3)
                functions[-1][1].append((address,) + parse(op, operands))
    result = []
    for name, instructions in functions:
        loops = []
        for address, _, _, target in instructions:
            if target is not None and target < address:
                body = [i for i in instructions if target <= i[0] <= address]
                loops.append((target, address, most_in_flight(body, passes=2)))
        loops.sort()
        best = max([most_in_flight(instructions)] + [n for _, _, n in loops])
        result.append((name, best, loops))
    return result


def main(path):
    for name, best, loops in analyse(path):
        print(best, name)
        for start, end, n in loops:
            print("  %d loop 0x%04x-0x%04x" % (n, start, end))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: sass_loads_in_flight.py FILE.sass")
    main(sys.argv[1])
