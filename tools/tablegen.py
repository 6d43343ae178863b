"""The command line shared by the table generators.

    gen_x.py                 writes the generated source to standard output
    gen_x.py --check FILE    exits 1 when FILE differs from what it would write
"""

import sys


def run(render):
    text = render()
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        with open(sys.argv[2]) as f:
            if f.read() != text:
                print(f"{sys.argv[2]} differs from the output of {sys.argv[0]}")
                return 1
        return 0
    sys.stdout.write(text)
    return 0
