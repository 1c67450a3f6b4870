#!/usr/bin/env python3
"""The README's library example is the example program's code: the README's first block of
the language (C++ unless a third argument names another fence, "java") must
equal the program's lines from "// README: begin" to "// README: end" (leaving out what lies
between "// README: pause" and "// README: resume"; each part dedented, parts joined by a
blank line), so that the README cannot drift from code that compiles and runs.

usage: check_readme.py README.md ReadCard.cpp [FENCE]
"""
import sys
import textwrap

readme, program = (open(path, encoding="utf-8").read().splitlines() for path in sys.argv[1:3])

fence = sys.argv[3] if len(sys.argv) > 3 else "cpp"
start = readme.index("```" + fence) + 1
block = "\n".join(readme[start:readme.index("```", start)])

parts, current = [], None
for line in program:
    marker = line.strip()
    if marker in ("// README: begin", "// README: resume"):
        current = []
    elif marker in ("// README: pause", "// README: end"):
        parts.append(textwrap.dedent("\n".join(current)))
        current = None
    elif current is not None:
        current.append(line)
code = "\n\n".join(parts)

if code != block:
    print("README.md's library example and %s differ:" % sys.argv[2])
    import difflib
    sys.stdout.writelines(difflib.unified_diff(block.splitlines(True), code.splitlines(True),
                                               "README.md", sys.argv[2]))
    sys.exit(1)
print("README.md's library example is the example program's code")
