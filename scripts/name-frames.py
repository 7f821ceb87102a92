#!/usr/bin/env python3
"""Names the frames of the test programs in a Wine backtrace read on stdin.

Wine's debugger prints a frame of a program built without debugging data as
"in win_x_tests (+0x2945d1)": the offset from where the program is loaded. This
adds the name of the function at that offset, read from the program's symbol
table with nm. Usage: name-frames.py <folder of the programs> < text
"""
import bisect
import re
import subprocess
import sys

frame = re.compile(r" in ([A-Za-z0-9_]+) \(\+0x([0-9a-fA-F]+)\)")
tables = {}


def table(folder, program):
    if program not in tables:
        rows = []
        try:
            out = subprocess.run(["x86_64-w64-mingw32-nm", "-C", "--defined-only", f"{folder}/{program}.exe"],
                                 capture_output=True, text=True, timeout=60).stdout
            for line in out.splitlines():
                parts = line.split(" ", 2)
                if len(parts) == 3 and parts[1] in "tT":
                    rows.append((int(parts[0], 16), parts[2]))
        except (OSError, subprocess.SubprocessError, ValueError):
            rows = []
        rows.sort()
        # nm reports addresses from the image's preferred base, where the
        # toolchain's 64-bit programs load (0x140000000) unless moved.
        tables[program] = ([r[0] for r in rows], [r[1] for r in rows])
    return tables[program]


def name(folder, program, offset):
    addresses, names = table(folder, program)
    i = bisect.bisect_right(addresses, 0x140000000 + offset) - 1
    return names[i] if i >= 0 else None


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    for line in sys.stdin:
        m = frame.search(line)
        if m:
            found = name(folder, m.group(1), int(m.group(2), 16))
            if found:
                line = line.rstrip("\n") + "  " + found[:160] + "\n"
        sys.stdout.write(line)


if __name__ == "__main__":
    main()
