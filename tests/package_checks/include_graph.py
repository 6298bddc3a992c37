#!/usr/bin/env python3
"""Checks the project's include graph: no file includes itself through others
(a cycle), and no folder reaches back into a folder that reaches it (a round
trip). A folder named detail/ counts as part of its parent, whose private
part it is.

    include_graph.py <source tree>

Includes are resolved as the compiler does for the project's targets: a
quoted name next to the including file first, then the include directories
below. Names that resolve to no file of the tree (system and toolkit
headers, generated headers) are left out. Prints every cycle and round trip
found and exits 1 if there is one."""
import os
import re
import sys

ROOTS = ["include", "hostrt", "src", "tests", "bench", "examples"]
INCLUDE_DIRS = ["include", "include/rezirave2", "hostrt/include", "src", "tests", "hostrt/tests"]
SUFFIXES = (".hpp", ".h", ".cpp", ".cu", ".cuh", ".S")
DIRECTIVE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def sources(tree):
    for root in ROOTS:
        for folder, _, names in os.walk(os.path.join(tree, root)):
            for name in names:
                if name.endswith(SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), tree)


def resolve(tree, including, quote, name):
    candidates = []
    if quote == '"':
        candidates.append(os.path.join(os.path.dirname(including), name))
    candidates += [os.path.join(d, name) for d in INCLUDE_DIRS]
    for c in candidates:
        c = os.path.normpath(c)
        if os.path.isfile(os.path.join(tree, c)):
            return c
    return None


def unit_of(path):
    folder = os.path.dirname(path)
    parts = folder.split(os.sep)
    while parts and parts[-1] == "detail":
        parts.pop()
    return "/".join(parts)


def cycles(graph):
    """Every elementary cycle found by a depth-first search, each once."""
    found, seen = [], set()
    state = {}

    def visit(node, stack):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == 1:
                cycle = stack[stack.index(nxt):]
                key = frozenset(cycle)
                if key not in seen:
                    seen.add(key)
                    found.append(cycle + [nxt])
            elif nxt not in state:
                visit(nxt, stack)
        stack.pop()
        state[node] = 2

    for node in sorted(graph):
        if node not in state:
            visit(node, [])
    return found


def main():
    tree = sys.argv[1] if len(sys.argv) > 1 else "."
    files, folders = {}, {}
    for path in sources(tree):
        with open(os.path.join(tree, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for quote, name in DIRECTIVE.findall(text):
            target = resolve(tree, path, quote, name)
            if target is None or target == path:
                continue
            files.setdefault(path, set()).add(target)
            a, b = unit_of(path), unit_of(target)
            if a != b:
                folders.setdefault(a, set()).add(b)
    bad = False
    for c in cycles(files):
        bad = True
        print("include cycle: " + " -> ".join(c))
    for c in cycles(folders):
        bad = True
        print("folder round trip: " + " -> ".join(c))
    edges = sum(len(v) for v in files.values())
    print(f"{len(files)} including files, {edges} includes, {len(folders)} folders that include from others")
    for a in sorted(folders):
        print(f"  {a} -> {', '.join(sorted(folders[a]))}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
