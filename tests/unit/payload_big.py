#!/usr/bin/env python3
"""Builds big.7z and big_folders.7z for the payload tests: files larger than the pieces the
extractor hands from its decoding thread to its writing thread, many small
files behind them, and a read-only one, with the tree beside it as the content
oracle (OUT/big/).

    payload_big.py OUT
"""
import os
import pathlib
import random
import shutil
import subprocess
import sys

out = pathlib.Path(sys.argv[1])
tree = out / "big"
shutil.rmtree(tree, ignore_errors=True)
rng = random.Random(7)
files = {
    # About 3.4 MiB: four pieces, the last one partly filled.
    "large/text.txt": b"".join(rng.choice([b"alpha ", b"beta ", b"gamma\n", b"delta "]) for _ in range(620000))[:3670123],
    "large/random.bin": rng.randbytes(2 * 1024 * 1024 + 17),
    "large/exact.bin": bytes(range(256)) * (4096 * 2),  # exactly two pieces
}
for i in range(150):
    files[f"many/d{i % 6}/f{i:03d}.txt"] = (f"file {i}\n" * (i * 7 + 1)).encode()
for rel, data in files.items():
    p = tree / rel
    p.parent.mkdir(parents=True, exist_ok=True)
    p.write_bytes(data)
(tree / "large" / "random.bin").chmod(0o444)
# big.7z: one solid folder, streamed; big_folders.7z: a folder every three
# files, decoded ahead on other threads and written from the decoded blocks.
for name, solid in (("big.7z", "-ms=on"), ("big_folders.7z", "-ms=3f")):
    archive = out / name
    archive.unlink(missing_ok=True)
    subprocess.run([os.environ.get("ZEP_7ZZ", "7zz"), "a", "-bso0", "-bsp0", "-mx=1", solid, str(archive), "."],
                   cwd=tree, check=True, stdout=subprocess.DEVNULL)
