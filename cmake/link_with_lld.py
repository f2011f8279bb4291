#!/usr/bin/env python3
"""Links a program with LLVM's linker instead of GNU ld, for a target whose
size counts: GNU ld keeps every input .eh_frame (its PE script says KEEP),
and with it every function that has unwind information, used or not, so
--gc-sections frees little C++ code; lld drops the unwind entries of the
functions it drops.

Used as the target's link launcher: the arguments are the compiler's own
link command. The compiler is asked (-###) which linker command it would
run; that command runs under ld.lld (which takes GNU ld's MinGW options),
less the LTO plugin options, which lld does not take."""
import shlex
import subprocess
import sys


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("link_with_lld.py: no link command\n")
        return 2
    shown = subprocess.run(argv[1:] + ["-###"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if shown.returncode != 0:
        sys.stderr.write(shown.stderr)
        return shown.returncode
    lines = [l for l in shown.stderr.splitlines() if l.strip().split(" ", 1)[0].strip('"').endswith("collect2")]
    if not lines:
        sys.stderr.write("link_with_lld.py: the compiler shows no linker command:\n" + shown.stderr)
        return 2
    args = shlex.split(lines[-1])[1:]
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a == "-plugin":
            skip = True
        elif not a.startswith("-plugin-opt"):
            out.append(a)
    return subprocess.run(["ld.lld"] + out).returncode


if __name__ == "__main__":
    sys.exit(main(sys.argv))
