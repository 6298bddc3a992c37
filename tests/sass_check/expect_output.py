#!/usr/bin/env python3
"""Runs bench/sass_loads_in_flight.py on a listing and compares what it prints
with the expected text. Usage: expect_output.py SCRIPT LISTING EXPECTED"""
import difflib
import subprocess
import sys

script, listing, expected = sys.argv[1:4]
run = subprocess.run([sys.executable, script, listing], capture_output=True, text=True)
with open(expected) as f:
    want = f.read()
if run.returncode != 0 or run.stdout != want:
    sys.stdout.writelines(difflib.unified_diff(want.splitlines(True), run.stdout.splitlines(True), expected, "printed"))
    print("exit status %d" % run.returncode)
    sys.stdout.write(run.stderr)
    sys.exit(1)
