#!/usr/bin/env python3
"""Tests of test_scripts/ndarray.py (and plot_rand.py) on files the library writes.

    python3 tests/ndarray_reader_test.py [RUNNER...] PATH/TO/ndarray_sample

RUNNER, if given, is the command that runs the writer (the test runner of a
simulated GPU, say); the writer's own arguments follow it.

ndarray_sample writes the records with fwrite_ndarray; this script reads them
back and checks every array. The plot script is run too when matplotlib is
installed.
"""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(os.path.dirname(HERE), "test_scripts")
sys.path.insert(0, SCRIPTS)
import ndarray  # noqa: E402

WRITER = []


class ReaderOnLibraryFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.records = os.path.join(cls.tmp.name, "records.bin")
        cls.random = os.path.join(cls.tmp.name, "random.bin")
        subprocess.run(WRITER + [cls.records, cls.random], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_every_record_layout(self):
        got = ndarray.read_ndarrays(self.records)
        want = [
            np.arange(6, dtype=np.float32).reshape(2, 3) * np.float32(0.5),
            np.array([-1.5, 0.0, 1e30, np.inf], dtype=np.float32),
            np.empty((3, 0), dtype=np.float32),
            np.empty((0,), dtype=np.float32),  # no dimensions: no elements stored
            np.arange(8, dtype=np.float32).reshape(2, 2, 2),
            np.empty((3, 0), dtype=np.float32),  # a negative extent is shown as 0
        ]
        self.assertEqual(len(got), len(want))
        for i, (g, w) in enumerate(zip(got, want)):
            with self.subTest(record=i):
                self.assertEqual(g.dtype, np.float32)
                self.assertEqual(g.shape, w.shape)
                np.testing.assert_array_equal(g, w)

    def test_random_records(self):
        uniform, normal = ndarray.read_ndarrays(self.random)
        self.assertEqual(uniform.shape, (300, 300))
        self.assertEqual(normal.shape, (300, 300))
        self.assertTrue(np.all((uniform >= 0) & (uniform <= 1)))
        self.assertTrue(np.all(np.isfinite(normal)))
        self.assertAlmostEqual(float(uniform.mean()), 0.5, delta=0.01)
        self.assertAlmostEqual(float(normal.std()), 1.0, delta=0.02)

    def test_truncated_file_is_an_error(self):
        with open(self.records, "rb") as f:
            data = f.read()
        for cut in (1, 2, 5, len(data) - 4):
            with self.subTest(cut=cut):
                with self.assertRaisesRegex(ValueError, "file ends inside"):
                    ndarray.read_ndarrays_from_bytes(data[:-cut])

    def test_command_line_lists_the_records(self):
        out = subprocess.run([sys.executable, os.path.join(SCRIPTS, "ndarray.py"), self.records],
                             check=True, capture_output=True, text=True).stdout.splitlines()
        self.assertEqual(len(out), 6)
        self.assertTrue(out[0].startswith("record 0: shape (2, 3), 6 elements, min 0, max 2.5"), out[0])
        self.assertEqual(out[3], "record 3: shape (0,), no elements")

    def test_plot_script_writes_a_png(self):
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.skipTest("matplotlib is not installed")
        png = os.path.join(self.tmp.name, "plot.png")
        subprocess.run([sys.executable, os.path.join(SCRIPTS, "plot_rand.py"), self.random, "-o", png],
                       check=True, capture_output=True)
        with open(png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_plot_script_refuses_a_file_without_two_records(self):
        one = os.path.join(self.tmp.name, "one.bin")
        with open(self.random, "rb") as src, open(one, "wb") as dst:
            dst.write(src.read(12 + 4 * 300 * 300))
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            self.skipTest("matplotlib is not installed")
        run = subprocess.run([sys.executable, os.path.join(SCRIPTS, "plot_rand.py"), one, "-o",
                              os.path.join(self.tmp.name, "x.png")], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn("must hold two non-empty records", run.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    WRITER = sys.argv[1:]
    unittest.main(argv=sys.argv[:1])
