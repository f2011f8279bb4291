#!/usr/bin/env python3
"""Builds the 7z archives that the payload tests extract, with 7-Zip (7zz).

    make_archives.py OUT_DIR

OUT_DIR receives:
  tree/                the files every method archive holds (content oracle)
  <name>.7z            one archive per method, and the failure cases
  folders_corrupt.7z   lzma2_folders.7z with a later folder damaged
  attributes.7z        hidden and system attributes and times before 1970
  attributes_deflate.7z  the same deflated, for the general reader
  bcj2_plain_header.7z the tree with the BCJ2 filter, its header stored plain
  <name>.list          for each method archive, what 7zz lists for it: one line
                       per item, tab-separated: kind (D/F), created, accessed,
                       modified (100-ns ticks since 1601, 0 when not recorded),
                       read-only (1/0), path
  slip_<n>.7z          archives with one crafted item name each (see SLIP_NAMES)
  slip.list            n, expected outcome (refused/inside), crafted name

Everything is deterministic apart from the inode change times that 7zz
records as creation times; the .list files carry what was recorded.
"""
import datetime
import os
import pathlib
import random
import shutil
import subprocess
import sys
import zlib

SEVEN_ZIP = os.environ.get("ZEP_7ZZ", "7zz")

# Archives that the stub must read, by 7zz switches.
METHODS = {
    "lzma2": ["-m0=LZMA2"],
    "lzma2_bcj": ["-m0=LZMA2", "-mf=BCJ"],
    "lzma2_bcj2": ["-m0=LZMA2", "-mf=BCJ2"],
    "lzma2_delta": ["-m0=LZMA2", "-mf=Delta:4"],
    "lzma": ["-m0=LZMA", "-mf=off"],
    "copy": ["-m0=Copy"],
    # One folder per file, the x86 filter on each, the header stored plain.
    "lzma2_folders": ["-m0=LZMA2", "-mf=BCJ", "-ms=off", "-mhc=off"],
}

# Archives that must fail cleanly.
UNSUPPORTED = {
    "bzip2": ["-m0=BZip2"],
    "arm64": ["-m0=LZMA2", "-mf=ARM64"],
    "encrypted": ["-m0=LZMA2", "-psecret"],
    "encrypted_header": ["-m0=LZMA2", "-psecret", "-mhe=on"],
}

# Crafted item names: (expected outcome, name).
SLIP_NAMES = [
    ("refused", "../evil.txt"),
    ("refused", "inner\\..\\..\\evil.txt"),
    ("refused", "C:/zep_slip_evil.txt"),
    ("refused", "sub/CON"),
    ("inside", "inner/../inside.txt"),
]

BASE_TIME = datetime.datetime(2001, 2, 3, 4, 5, 6, tzinfo=datetime.timezone.utc)


def run_7zz(args, cwd):
    subprocess.run([SEVEN_ZIP, *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_tree(root: pathlib.Path):
    rng = random.Random(5)
    words = ["setup", "payload", "folder", "stream", "block", "archive", "window", "value", "\n"]
    files = {
        "readme.txt": " ".join(rng.choice(words) for _ in range(30000)).encode(),
        "bin/random.bin": rng.randbytes(400 * 1024),
        # x86-looking bytes: calls and jumps for the branch filters to convert.
        "bin/code.bin": b"".join(bytes([rng.choice([0xE8, 0xE9, 0x8B, 0x55])]) + rng.randbytes(4)
                                 for _ in range(40000)),
        "empty.txt": b"",
        "docs/\u00fcn\u00efc\u00f6d\u00e9/\u4e2d\u6587 \u0444\u0430\u0439\u043b \U0001F600.txt":
            "caf\u00e9 \u4e2d\u6587\n".encode(),
        "deep/a/b/c/d/leaf.txt": b"leaf\n",
        "readonly.txt": b"do not change\n",
    }
    for rel, data in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    (root / "empty dir").mkdir()
    (root / "readonly.txt").chmod(0o444)
    # Distinct times, deepest first so that setting a child does not move its parent's.
    paths = sorted(root.rglob("*"), key=lambda p: -len(p.parts))
    for i, p in enumerate(paths):
        modified = BASE_TIME + datetime.timedelta(days=i, microseconds=123456 + i)
        accessed = modified + datetime.timedelta(hours=5)
        ns = lambda t: int(t.timestamp()) * 10**9 + t.microsecond * 1000
        os.utime(p, ns=(ns(accessed), ns(modified)), follow_symlinks=False)


def ticks(text):
    """'2001-02-03 04:05:06.1234567' (UTC) to 100-ns ticks since 1601; 0 when empty."""
    if not text:
        return 0
    whole, _, fraction = text.partition(".")
    t = datetime.datetime.strptime(whole, "%Y-%m-%d %H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    seconds = int((t - datetime.datetime(1601, 1, 1, tzinfo=datetime.timezone.utc)).total_seconds())
    return seconds * 10**7 + int((fraction + "0000000")[:7])


def listing(archive: pathlib.Path):
    out = subprocess.run([SEVEN_ZIP, "l", "-slt", str(archive)], check=True, capture_output=True, text=True,
                         env=dict(os.environ, TZ="UTC")).stdout
    items = out.split("----------\n", 1)[1].split("\n\n")
    lines = []
    for block in items:
        fields = dict(line.split(" = ", 1) for line in block.splitlines() if " = " in line)
        if "Path" not in fields:
            continue
        attributes = fields.get("Attributes", "")
        mode = attributes.split(" ")[-1]
        kind = "D" if attributes.startswith("D") else "F"
        read_only = "1" if ("R" in attributes.split(" ")[0] or (len(mode) == 10 and "w" not in mode)) else "0"
        lines.append("\t".join([kind, str(ticks(fields.get("Created", ""))), str(ticks(fields.get("Accessed", ""))),
                                str(ticks(fields.get("Modified", ""))), read_only, fields["Path"]]))
    return "\n".join(lines) + "\n"


def patch_names(archive: pathlib.Path, replacements):
    """Rewrites item names in an archive whose header is stored uncompressed
    (7zz -mhc=off) and mends the header checksums."""
    data = bytearray(archive.read_bytes())
    offset = int.from_bytes(data[12:20], "little")
    size = int.from_bytes(data[20:28], "little")
    start = 32 + offset
    header = data[start:start + size]
    for old, new in replacements:
        old_b, new_b = old.encode("utf-16-le"), new.encode("utf-16-le")
        assert len(old_b) == len(new_b) and header.count(old_b) == 1, (old, new)
        at = header.find(old_b)
        header[at:at + len(old_b)] = new_b
    data[start:start + size] = header
    data[28:32] = zlib.crc32(header).to_bytes(4, "little")
    data[8:12] = zlib.crc32(data[12:32]).to_bytes(4, "little")
    archive.write_bytes(bytes(data))


def make_slip(out: pathlib.Path, index: int, name: str):
    work = out / f"slip_{index}.work"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    placeholder = "Q" * len(name)  # same length in UTF-16 as the (ASCII) crafted name
    (work / placeholder).write_bytes(b"slipped\n")
    archive = out / f"slip_{index}.7z"
    archive.unlink(missing_ok=True)
    run_7zz(["a", "-bso0", "-bsp0", "-mhc=off", "-m0=Copy", str(archive), placeholder], work)
    patch_names(archive, [(placeholder, name)])
    shutil.rmtree(work)


# Hidden and system attributes and times before 1970, which a 7z archive made
# on Linux cannot carry: one folder, written here byte by byte. The folder
# "kept" (hidden) holds "kept/old.txt" (hidden, system, read-only, modified
# 1950-06-05 12:00 UTC). attributes.7z stores the content (Copy: the built-in
# reader's); attributes_deflate.7z deflates it, which only the general reader
# (libarchive) decodes.
ATTRIBUTES_CONTENT = b"recorded before 1970\n"
ATTRIBUTES_OLD_TICKS = 116444736000000000 - 617716800 * 10000000  # 1950-06-05 12:00:00 UTC
ATTRIBUTES_METHODS = {
    "attributes.7z": (b"\x00", lambda data: data),
    "attributes_deflate.7z": (b"\x04\x01\x08", lambda data: (lambda c: c.compress(data) + c.flush())(
        zlib.compressobj(9, zlib.DEFLATED, -15))),
}


def make_attributes_archive(out: pathlib.Path, name: str):
    coder_id, pack = ATTRIBUTES_METHODS[name]
    packed = pack(ATTRIBUTES_CONTENT)

    def number(n):  # 7z numbers; these stay below 2**14
        return bytes([n]) if n < 0x80 else bytes([0x80 | (n >> 8), n & 0xFF])

    def prop(pid, data):
        return bytes([pid]) + number(len(data)) + data

    names = "".join(n + "\0" for n in ("kept", "kept/old.txt")).encode("utf-16-le")
    times = ATTRIBUTES_OLD_TICKS.to_bytes(8, "little") * 2
    hidden, system, readonly, directory, archive = 0x2, 0x4, 0x1, 0x10, 0x20
    attributes = (hidden | directory).to_bytes(4, "little") + \
        (hidden | system | readonly | archive).to_bytes(4, "little")
    size = len(ATTRIBUTES_CONTENT)
    header = (b"\x01\x04"                                              # header, main streams
              + b"\x06\x00\x01\x09" + number(len(packed)) + b"\x00"    # pack info: one stream
              + b"\x07\x0b\x01\x00\x01" + bytes([len(coder_id)]) + coder_id  # one folder of one coder
              + b"\x0c" + number(size) + b"\x00"
              + b"\x08\x0a\x01" + zlib.crc32(ATTRIBUTES_CONTENT).to_bytes(4, "little") + b"\x00"
              + b"\x00\x05\x02"                                        # files info: two items
              + prop(0x0E, b"\x80")                                     # the first has no content
              + prop(0x11, b"\x00" + names)
              + prop(0x14, b"\x01\x00" + times)
              + prop(0x15, b"\x01\x00" + attributes)
              + b"\x00\x00")
    start = (len(packed).to_bytes(8, "little") + len(header).to_bytes(8, "little")
             + zlib.crc32(header).to_bytes(4, "little"))
    data = b"7z\xbc\xaf\x27\x1c\x00\x04" + zlib.crc32(start).to_bytes(4, "little") + start + packed + header
    (out / name).write_bytes(data)


def build(out: pathlib.Path):
    out = out.resolve()
    if out.exists():
        for p in out.rglob("*"):
            p.chmod(0o755 if p.is_dir() else 0o644)
        shutil.rmtree(out)
    out.mkdir(parents=True)
    tree = out / "tree"
    tree.mkdir()
    make_tree(tree)

    for name, switches in {**METHODS, **UNSUPPORTED}.items():
        run_7zz(["a", "-bso0", "-bsp0", "-mtc=on", "-mta=on", *switches, str(out / f"{name}.7z"), "."], tree)
    for name in METHODS:
        (out / f"{name}.list").write_text(listing(out / f"{name}.7z"), encoding="utf-8")

    good = (out / "lzma2.7z").read_bytes()
    corrupt = bytearray(good)
    for i in range(2000, 2064):  # inside the packed stream, which starts at byte 32
        corrupt[i] ^= 0x5A
    (out / "corrupt.7z").write_bytes(bytes(corrupt))
    (out / "truncated.7z").write_bytes(good[: len(good) * 3 // 5])
    # Stored content with a few bytes changed: only the checksum tells.
    damaged = bytearray((out / "copy.7z").read_bytes())
    for i in range(2000, 2064):
        damaged[i] ^= 0x5A
    (out / "copy_damaged.7z").write_bytes(bytes(damaged))
    (out / "not_7z.7z").write_bytes(b"PK\x03\x04 this is not a 7z archive" * 10)
    # The x86 filter of four packed streams (BCJ2) behind a plain header: the
    # items of an archive the built-in reader does not decode, for the header tests.
    run_7zz(["a", "-bso0", "-bsp0", "-mtc=on", "-mta=on", "-m0=LZMA2", "-mf=BCJ2", "-mhc=off",
             str(out / "bcj2_plain_header.7z"), "."], tree)
    for name in ATTRIBUTES_METHODS:
        make_attributes_archive(out, name)
    # One folder per file, a later folder's packed data damaged: the folders
    # are decoded on several threads, and the failure must still surface.
    folders = bytearray((out / "lzma2_folders.7z").read_bytes())
    packed_end = 32 + int.from_bytes(folders[12:20], "little")
    middle = 32 + (packed_end - 32) * 2 // 3
    for i in range(middle, min(middle + 64, packed_end)):
        folders[i] ^= 0x5A
    (out / "folders_corrupt.7z").write_bytes(bytes(folders))

    for i, (_, name) in enumerate(SLIP_NAMES):
        make_slip(out, i, name)
    (out / "slip.list").write_text("".join(f"{i}\t{outcome}\t{name}\n" for i, (outcome, name) in
                                           enumerate(SLIP_NAMES)), encoding="utf-8")


if __name__ == "__main__":
    build(pathlib.Path(sys.argv[1]))
