#!/usr/bin/env python3
"""Compiles the library's CUDA sources for the GPUs that docs/performance.md
lists and compares each kernel's registers, spills and loads in flight with
the table "Registers, spills and loads in flight per kernel" there.

Usage: sass_check.py [--allow-missing-cuobjdump] BUILD_DIR

BUILD_DIR is a cuda-backend build configured with
CMAKE_EXPORT_COMPILE_COMMANDS=ON (the cuda preset sets it): each library
source is compiled with the command of that build, its architecture flags
replaced by -cubin -arch=sm_XX, and with -Xptxas -v for the registers and
spills. cuobjdump -sass of the cubin gives the loads in flight
(sass_loads_in_flight.py beside this script); the figure checked is the
smallest of the kernel's loops that issue global loads (the whole kernel
when none does). cuobjdump is taken from $CUOBJDUMP, beside nvcc or from
PATH, and needs nvdisasm beside it or on PATH. Without one the check fails,
unless --allow-missing-cuobjdump: it then checks registers and spills only,
and says so.

It fails when a kernel uses more registers than its budget, spills more
than the table says, keeps fewer loads in flight than the table says, or
when a kernel is missing from the table or the table names one that is not
compiled. A figure that differs from the table without failing is printed
as a note.
"""
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sass_loads_in_flight  # noqa: E402

TABLE_HEADING = "### Registers, spills and loads in flight per kernel"
DOCS = os.path.join(HERE, os.pardir, "docs", "performance.md")
LIBRARY_OBJECTS = "CMakeFiles/rezirave2.dir/"


def read_table(path):
    """({kernel: (budget, {arch: (registers, spill bytes, loads or None)})}, [archs])."""
    with open(path) as f:
        text = f.read()
    if TABLE_HEADING not in text:
        sys.exit("%s has no section '%s'" % (path, TABLE_HEADING))
    # The section's first table: a header, a rule, then one row per kernel.
    lines = text.split(TABLE_HEADING, 1)[1].splitlines()
    start = next((i for i, line in enumerate(lines) if line.startswith("|")), len(lines))
    rows = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        rows.append([c.strip() for c in line.strip().strip("|").split("|")])
    if len(rows) < 3:
        sys.exit("%s: the section '%s' has no table" % (path, TABLE_HEADING))
    header, body = rows[0], rows[2:]
    archs = header[2:]
    table = {}
    for c in body:
        figures = {}
        for arch, cell in zip(archs, c[2:]):
            m = re.fullmatch(r"(\d+) / (\d+) / (\d+|-)", cell)
            if not m:
                sys.exit("%s: kernel %s, %s: '%s' is not 'registers / spill bytes / loads'" % (path, c[0], arch, cell))
            figures[arch] = (int(m.group(1)), int(m.group(2)), None if m.group(3) == "-" else int(m.group(3)))
        table[c[0].strip("`")] = (int(c[1]), figures)
    return table, archs


def library_commands(build):
    path = os.path.join(build, "compile_commands.json")
    if not os.path.exists(path):
        sys.exit("%s not found: configure the cuda backend with -DCMAKE_EXPORT_COMPILE_COMMANDS=ON" % path)
    with open(path) as f:
        entries = json.load(f)
    found = [e for e in entries if e["file"].endswith(".cu") and LIBRARY_OBJECTS in e["command"]]
    if not found or "nvcc" not in shlex.split(found[0]["command"])[0]:
        sys.exit("%s holds no library source compiled by nvcc: is it a cuda-backend build?" % path)
    return found


def cubin_command(command, arch, out):
    """The library build's command for one source, producing a cubin for arch."""
    args, kept, skip = shlex.split(command), [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-o", "-MF", "-MT", "-arch", "-gencode", "--generate-code", "--gpu-architecture"):
            skip = True
        elif a in ("-c", "-MD", "-MMD") or re.match(r"(-arch|-gencode|--generate-code|--gpu-architecture)=", a):
            pass
        else:
            kept.append(a)
    return kept + ["-cubin", "-arch=sm_%s" % arch, "-Xptxas", "-v", "-o", out]


def ptxas_figures(log):
    """{mangled kernel: (registers, spill bytes)} from ptxas -v's report."""
    figures, name, spills = {}, None, 0
    for line in log.splitlines():
        m = re.search(r"Compiling entry function '(\S+)'", line)
        if m:
            name, spills = m.group(1), 0
        m = re.search(r"(\d+) bytes spill stores, (\d+) bytes spill loads", line)
        if m:
            spills = int(m.group(1)) + int(m.group(2))
        m = re.search(r"Used (\d+) registers", line)
        if m and name:
            figures[name] = (int(m.group(1)), spills)
            name = None
    return figures


def short_names(mangled):
    """Demangled names without the namespace, return type and parameters."""
    filt = shutil.which("c++filt")
    if not filt:
        sys.exit("c++filt (binutils) is needed to name the kernels")
    out = subprocess.run([filt], input="\n".join(mangled), capture_output=True, text=True, check=True).stdout
    names = {}
    for m, d in zip(mangled, out.splitlines()):
        d = re.sub(r"^void ", "", d)
        d = d[: d.index("(")] if "(" in d else d
        names[m] = d.replace("zozerar::", "")
    return names


def find_cuobjdump(nvcc):
    for candidate in (os.environ.get("CUOBJDUMP"), os.path.join(os.path.dirname(nvcc), "cuobjdump"), shutil.which("cuobjdump")):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


def measure(entry, arch, out_dir, cuobjdump):
    """{mangled kernel: (registers, spill bytes, loads or None)} of one source for one arch."""
    stem = os.path.splitext(os.path.basename(entry["file"]))[0]
    cubin = os.path.join(out_dir, "%s.sm_%s.cubin" % (stem, arch))
    run = subprocess.run(cubin_command(entry["command"], arch, cubin), cwd=entry["directory"], capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit("compiling %s for sm_%s failed:\n%s%s" % (entry["file"], arch, run.stdout, run.stderr))
    figures = ptxas_figures(run.stdout + run.stderr)
    loads = {}
    if cuobjdump:
        env = dict(os.environ, PATH=os.path.dirname(cuobjdump) + os.pathsep + os.environ.get("PATH", ""))
        sass = cubin[: -len(".cubin")] + ".sass"
        dump = subprocess.run([cuobjdump, "-sass", cubin], capture_output=True, text=True, env=env)
        if dump.returncode != 0:
            sys.exit("%s -sass %s failed:\n%s%s" % (cuobjdump, cubin, dump.stdout, dump.stderr))
        with open(sass, "w") as f:
            f.write(dump.stdout)
        for name, best, loops in sass_loads_in_flight.analyse(sass):
            with_loads = [n for _, _, n in loops if n > 0]
            loads[name] = min(with_loads) if with_loads else best
    return {k: (r, s, loads.get(k)) for k, (r, s) in figures.items()}


def main(argv):
    allow_missing = "--allow-missing-cuobjdump" in argv
    args = [a for a in argv if a != "--allow-missing-cuobjdump"]
    if len(args) != 1 or args[0].startswith("-"):
        sys.exit("usage: sass_check.py [--allow-missing-cuobjdump] BUILD_DIR")
    build = os.path.abspath(args[0])
    table, archs = read_table(DOCS)
    entries = library_commands(build)
    nvcc = shlex.split(entries[0]["command"])[0]
    cuobjdump = find_cuobjdump(nvcc)
    if not cuobjdump and not allow_missing:
        sys.exit("no cuobjdump found (set CUOBJDUMP, or put one beside nvcc or on PATH) to read the loads in flight")
    version = subprocess.run([nvcc, "--version"], capture_output=True, text=True).stdout.strip().splitlines()[-1]
    print("%s; SASS read by %s" % (version, cuobjdump or "nothing"))
    if not cuobjdump:
        print("LOADS IN FLIGHT NOT CHECKED: no cuobjdump (with nvdisasm) of this CUDA toolkit was found")
    out_dir = os.path.join(build, "sass_check")
    os.makedirs(out_dir, exist_ok=True)

    measured = {}  # arch -> {mangled: figures}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        jobs = {(a.replace("sm_", ""), e["file"]): pool.submit(measure, e, a.replace("sm_", ""), out_dir, cuobjdump)
                for a in archs for e in entries}
        for (arch, _), job in jobs.items():
            measured.setdefault(arch, {}).update(job.result())
    names = short_names(sorted({k for m in measured.values() for k in m}))

    failures, notes = [], []
    for arch_label in archs:
        arch = arch_label.replace("sm_", "")
        seen = {names[k]: v for k, v in measured[arch].items()}
        for kernel in sorted(set(seen) | set(table)):
            where = "%s %s" % (arch_label, kernel)
            if kernel not in table:
                failures.append("%s: not in the table of docs/performance.md (add its row)" % where)
                continue
            if kernel not in seen:
                failures.append("%s: in the table but not compiled" % where)
                continue
            budget, expected = table[kernel]
            (registers, spills, loads), (want_registers, want_spills, want_loads) = seen[kernel], expected[arch_label]
            problems = []
            if registers > budget:
                problems.append("%d registers, above the budget of %d" % (registers, budget))
            if spills > want_spills:
                problems.append("%d bytes of spills, the table says %d" % (spills, want_spills))
            if want_loads is not None and loads is not None and loads < want_loads:
                problems.append("%d loads in flight, the table says %d" % (loads, want_loads))
            shown = "-" if loads is None else str(loads)
            line = "%-32s registers %3d (budget %d, table %d)  spills %4d B  loads in flight %2s (table %s)" % (
                where, registers, budget, want_registers, spills, shown, "-" if want_loads is None else want_loads)
            print(("FAIL  " if problems else "ok    ") + line)
            failures += ["%s: %s" % (where, p) for p in problems]
            if not problems and (registers != want_registers or spills != want_spills
                                 or (want_loads is not None and loads is not None and loads != want_loads)):
                notes.append("%s: %d / %d / %s measured, the table says %d / %d / %s" % (
                    where, registers, spills, shown, want_registers, want_spills, "-" if want_loads is None else want_loads))
    for n in notes:
        print("note: " + n)
    for f in failures:
        print("FAILED: " + f)
    if failures:
        return 1
    print("SASS check passed: %d kernels on %s%s" % (len(table), ", ".join(archs),
                                                  "" if cuobjdump else " (registers and spills only)"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
