#!/usr/bin/env python3
"""Compiles a probe source to assembly with the command given after it and
checks that no probe_ function touches the stack pointer on its hot path
(from its label to the end of its main part; g++ puts the failing side in
a cold part of its own).

    hot_path_test.py SOURCE COMPILER FLAGS...
"""
import re
import subprocess
import sys


def hot_parts(asm):
    """{name: [instruction lines]} of each probe_ function's main part."""
    parts, name = {}, None
    for line in asm.splitlines():
        label = re.match(r"^(probe_\w+):$", line)
        if label:
            name = label.group(1)
            parts[name] = []
        elif name and ".cfi_endproc" in line:
            name = None
        elif name and re.match(r"^\s+[a-z]", line) and not line.strip().startswith("."):
            parts[name].append(line.strip())
    return parts


def main():
    source, command = sys.argv[1], sys.argv[2:]
    out = subprocess.run(command + ["-O2", "-S", "-o", "-", source], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("compiling the probes failed:\n" + out.stderr)
    parts = hot_parts(out.stdout)
    declared = set(re.findall(r"\b(probe_\w+)\(", open(source).read()))
    missing = declared - set(parts)
    if missing:
        sys.exit("no code found for " + ", ".join(sorted(missing)))
    failed = 0
    for name, code in sorted(parts.items()):
        touching = [i for i in code if "%rsp" in i or i.startswith("push")]
        if touching:
            failed += 1
            print(f"{name}: the hot path uses the stack:\n    " + "\n    ".join(code))
    print(f"{len(parts) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
