#!/usr/bin/env python3
"""Writes the deterministic payload of the installer race: SIZE_MB MiB
(default 216) in about 1669 files shaped like a program's binaries plus a
tree of C headers.

    make_race_payload.py FOLDER [SIZE_MB [FILES]]

FILES (default 1669) scales both kinds of files alike: a small product is
SIZE_MB 2 in some 60 files rather than 1669 files of about a kilobyte.

Shares of the bytes: about 88% in some 650 binary modules (`bin/*.dll`,
`bin/*.exe`, 8 KiB to 8 MiB, log-spread): code-like runs drawn from a table
of byte sequences with varying operands, string tables, zero padding and a
little random data, which compresses to roughly a sixth as real unstripped
binaries do; about 12% in some 1020 headers (`include/**.h`, 1 KiB to
400 KiB) of declaration-like text. No empty folders: every installer under
comparison must be able to reproduce the tree exactly. The same arguments
always give the same files.
"""
import math
import pathlib
import random
import shutil
import sys

MIB = 1024 * 1024
BINARIES = 650
HEADERS = 1019

IDENTS = ("HANDLE DWORD LPCWSTR HRESULT ULONG void int const struct typedef define ifndef endif "
          "WINAPI STDMETHODCALLTYPE __stdcall _In_ _Out_opt_ BOOL LPVOID SIZE_T LONG BYTE "
          "Create Open Close Query Set Get Register Enum Info Ex W A Object Service Window File "
          "Handle Stream Buffer Count Flags Reserved Length Value Name Path Key Device").split()


def code_table(rng):
    # 512 "instruction sequences" of 2-24 bytes; a module strings them together.
    return [rng.randbytes(rng.randint(2, 24)) for _ in range(512)]


def binary(rng, table, size):
    out = bytearray()
    while len(out) < size:
        kind = rng.random()
        if kind < 0.70:  # code: table sequences with 4-byte operands now and then
            parts = []
            for seq in rng.choices(table, k=4000):
                parts.append(seq)
                if rng.random() < 0.25:
                    parts.append(rng.randbytes(4))
            out += b"".join(parts)
        elif kind < 0.85:  # string table (UTF-16 names)
            words = rng.choices(IDENTS, k=3000)
            out += b"\0\0".join("".join(words[i:i + 3]).encode("utf-16-le") for i in range(0, 3000, 3))
        elif kind < 0.97:  # padding and zero-filled data
            out += bytes(rng.randint(512, 64 * 1024))
        else:  # resources that do not compress
            out += rng.randbytes(rng.randint(4 * 1024, 64 * 1024))
    return bytes(out[:size])


def header(rng, size):
    lines = []
    n = 0
    while n < size:
        k = rng.randint(3, 9)
        line = rng.choice(("", "  ", "#define ", "typedef ", "extern ")) + " ".join(rng.choices(IDENTS, k=k)) + \
            rng.choice((";", ");", " {", "", " \\", f" 0x{rng.getrandbits(16):04x}"))
        lines.append(line)
        n += len(line) + 1
    return ("\n".join(lines) + "\n").encode()[:size]


def spread(rng, count, low, high, total):
    # count sizes, log-uniform between low and high, scaled to add up to total.
    raw = [math.exp(rng.uniform(math.log(low), math.log(high))) for _ in range(count)]
    scale = total / sum(raw)
    sizes = [max(1, int(r * scale)) for r in raw]
    sizes[-1] += total - sum(sizes)
    return sizes


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)


def main():
    folder = pathlib.Path(sys.argv[1])
    size_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 216
    files = int(sys.argv[3]) if len(sys.argv) > 3 else BINARIES + HEADERS
    binaries = max(1, round(files * BINARIES / (BINARIES + HEADERS)))
    headers = max(1, files - binaries)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    rng = random.Random(216)
    table = code_table(rng)
    total = size_mb * MIB
    bin_total = int(total * 0.88)
    for i, n in enumerate(spread(rng, binaries, 8 * 1024, 8 * MIB, bin_total)):
        name = f"mod{i:03d}.{'exe' if i % 7 == 0 else 'dll'}"
        write(folder / "bin" / name, binary(rng, table, n))
    subdirs = ["", "sys", "ddk", "gdiplus", "sec_api", "psdk_inc", "sdks", "crt"]
    for i, n in enumerate(spread(rng, headers, 1024, 400 * 1024, total - bin_total)):
        sub = subdirs[i % len(subdirs)]
        write(folder / "include" / sub / f"hdr{i:04d}.h", header(rng, n))


if __name__ == "__main__":
    main()
