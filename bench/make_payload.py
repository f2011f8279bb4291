#!/usr/bin/env python3
"""Writes a deterministic payload folder of about SIZE_MB MiB of mixed content.

    make_payload.py FOLDER SIZE_MB

Shares of the bytes: 35% text-like files (words, compressible), 25% random
bytes (incompressible), 15% many small files (1-32 KiB, text and binary, in
nested folders), 25% two large files (one low-entropy binary, one text).
The same arguments always give the same files.
"""
import pathlib
import random
import shutil
import sys

MIB = 1024 * 1024
WORDS = ("install payload folder stream block archive window value setup product version "
         "registry shortcut service process license update module library resource "
         "the of and to in is for with on by at from").split() + ["\n", "\n", "0", "1", "2024", "x86"]
LOW_ENTROPY = bytes((b & 0x3F) for b in range(256))  # 6 bits a byte: compresses to about 3/4


def text(rng: random.Random, size: int) -> bytes:
    out = bytearray()
    while len(out) < size:
        out += " ".join(rng.choices(WORDS, k=20000)).encode()
    return bytes(out[:size])


def write(path: pathlib.Path, data: bytes):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def write_chunked(path: pathlib.Path, size: int, make):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        left = size
        while left:
            n = min(left, 4 * MIB)
            f.write(make(n))
            left -= n


def main():
    folder, size_mb = pathlib.Path(sys.argv[1]), int(sys.argv[2])
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    rng = random.Random(size_mb)
    total = size_mb * MIB

    budget = int(total * 0.35)
    i = 0
    while budget > 0:
        n = min(budget, rng.randint(256 * 1024, 4 * MIB))
        write(folder / "docs" / f"text_{i:04d}.txt", text(rng, n))
        budget -= n
        i += 1

    budget = int(total * 0.25)
    i = 0
    while budget > 0:
        n = min(budget, rng.randint(1 * MIB, 8 * MIB))
        write(folder / "media" / f"blob_{i:04d}.bin", rng.randbytes(n))
        budget -= n
        i += 1

    budget = int(total * 0.15)
    i = 0
    while budget > 0:
        n = min(budget, rng.randint(1024, 32 * 1024))
        sub = folder / "small" / f"d{i % 17:02d}" / f"e{i % 5}"
        data = text(rng, n) if i % 2 else rng.randbytes(n)
        write(sub / f"f_{i:05d}.{'txt' if i % 2 else 'dat'}", data)
        budget -= n
        i += 1

    half = int(total * 0.125)
    write_chunked(folder / "big" / "engine.bin", half, lambda n: rng.randbytes(n).translate(LOW_ENTROPY))
    write_chunked(folder / "big" / "manual.txt", half, lambda n: text(rng, n))
    (folder / "empty folder").mkdir()


if __name__ == "__main__":
    main()
