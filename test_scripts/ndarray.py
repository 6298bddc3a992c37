#!/usr/bin/env python3
"""Reader of n-dimensional array record files, as fwrite_ndarray writes them.

A file holds records one after another, in the writer's native byte order:

    int32  dimension count d
    int32  d extents                          (none if d <= 0)
    T      product-of-extents elements        (none if d <= 0, or if an extent is <= 0)

There is no header, type code or padding, so the reader must be told the
element type (float32 for the library's float records).

    import ndarray
    uniform, normal = ndarray.read_ndarrays("test_scripts/test_dbuff_rand_dpr32.bin")

From the command line, prints each record's shape and a summary:

    python3 test_scripts/ndarray.py FILE [--dtype float32] [--byteorder little]
"""

import argparse
import sys

import numpy as np

__all__ = ["read_ndarrays", "read_ndarrays_from_bytes"]


def read_ndarrays_from_bytes(data, dtype=np.float32, byteorder="="):
    """All records of a record file's contents, as a list of numpy arrays.

    A record with d extents gives an array of that shape in C order (the last
    extent varies fastest, as the elements are stored). A record with a
    dimension count of 0 or less carries no elements and gives an empty 1-D
    array. A non-positive extent makes the record empty: its array has the
    shape with such extents shown as 0. Raises ValueError, naming the record
    and its offset, when the data ends inside a record.
    """
    element = np.dtype(dtype).newbyteorder(byteorder)
    int32 = np.dtype(np.int32).newbyteorder(byteorder)
    buf = memoryview(data).cast("B")
    records = []
    at = 0

    def take_ints(count, what):
        nonlocal at
        end = at + 4 * count
        if end > len(buf):
            raise ValueError(
                f"record {len(records)} at byte {start}: the file ends inside its {what} "
                f"({len(buf) - at} of {4 * count} bytes)"
            )
        values = np.frombuffer(buf, dtype=int32, count=count, offset=at)
        at = end
        return [int(v) for v in values]

    while at < len(buf):
        start = at
        (dims,) = take_ints(1, "dimension count")
        if dims <= 0:
            records.append(np.empty((0,), dtype=element.newbyteorder("=")))
            continue
        extents = take_ints(dims, "extents")
        size = 1
        for e in extents:
            size = size * e if e > 0 else 0
        shape = tuple(max(e, 0) for e in extents)
        nbytes = size * element.itemsize
        if at + nbytes > len(buf):
            raise ValueError(
                f"record {len(records)} at byte {start}: the file ends inside its elements "
                f"({len(buf) - at} of {nbytes} bytes for shape {tuple(extents)})"
            )
        values = np.frombuffer(buf, dtype=element, count=size, offset=at).astype(element.newbyteorder("="))
        at += nbytes
        records.append(values.reshape(shape))
    return records


def read_ndarrays(path, dtype=np.float32, byteorder="="):
    """All records of the file at `path`; see read_ndarrays_from_bytes."""
    with open(path, "rb") as f:
        data = f.read()
    return read_ndarrays_from_bytes(data, dtype=dtype, byteorder=byteorder)


def _summary(array):
    if array.size == 0:
        return "no elements"
    finite = array[np.isfinite(array)] if np.issubdtype(array.dtype, np.floating) else array
    if finite.size == 0:
        return f"{array.size} elements, none finite"
    return (
        f"{array.size} elements, min {finite.min():.6g}, max {finite.max():.6g}, "
        f"mean {finite.astype(np.float64).mean():.6g}"
    )


def main(argv=None):
    parser = argparse.ArgumentParser(description="List the records of an n-dimensional array file.")
    parser.add_argument("file")
    parser.add_argument("--dtype", default="float32", help="element type (default float32)")
    parser.add_argument(
        "--byteorder", default="native", choices=["native", "little", "big"], help="byte order of the file"
    )
    args = parser.parse_args(argv)
    order = {"native": "=", "little": "<", "big": ">"}[args.byteorder]
    try:
        records = read_ndarrays(args.file, dtype=np.dtype(args.dtype), byteorder=order)
    except (OSError, ValueError) as e:
        print(f"ndarray.py: {e}", file=sys.stderr)
        return 1
    for i, r in enumerate(records):
        print(f"record {i}: shape {r.shape}, {_summary(r)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
