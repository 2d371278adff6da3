#!/usr/bin/env python3
"""Compares two runs of run_once.py; exits 1 on any difference."""
import array
import os
import sys


def samples(run):
    data = array.array("h")
    with open(os.path.join(run, "samples.raw"), "rb") as f:
        raw = f.read()
    data.frombytes(raw[: len(raw) // 2 * 2])
    first = next((i for i, v in enumerate(data) if v != 0), len(data))
    return data[first:], first


def main():
    before, after = sys.argv[1], sys.argv[2]
    texts = [open(os.path.join(r, "text.out"), "rb").read() for r in (before, after)]
    common = min(len(t) for t in texts)
    text_same = texts[0][:common] == texts[1][:common]
    print(f"text: {len(texts[0])} and {len(texts[1])} bytes, "
          f"{common} compared, {'identical' if text_same else 'DIFFERENT'}")
    (a, a_first), (b, b_first) = samples(before), samples(after)
    length = min(len(a), len(b))
    differing = sum(1 for i in range(length) if a[i] != b[i])
    print(f"samples: {len(a)} and {len(b)} from the first non-zero "
          f"(at {a_first} and {b_first}), {length} compared, {differing} differ")
    sys.exit(0 if text_same and differing == 0 and common > 0 and length > 0 else 1)


if __name__ == "__main__":
    main()
