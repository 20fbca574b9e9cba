#!/usr/bin/env python3
"""Each area's state has one writer class, defined once, and only the tests
hold the key for everyone: a second definition of a writer (which the
compiler would accept in another file) or a StateForTests outside the tests
would open the state to a second writer."""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2])
header = (root / "src/app/MusicApplication.h").read_text(encoding="utf-8")
# Each owned member names its writer's file at the end of its line.
writers = re.findall(r"^\s*Owned<(\w+),\s*\w+>\s+\w+;.*?([\w/]+\.cpp)\s*$", header, re.M)
if not writers:
    sys.exit("no owned state found in src/app/MusicApplication.h")

sources = [p for d in ("src", "backends", "tools", "tests", "bench", "fuzz") for p in (root / d).rglob("*")
           if p.suffix in (".h", ".hpp", ".cpp", ".cc", ".c")]
texts = {p: p.read_text(encoding="utf-8", errors="replace") for p in sources}

failures = []
for writer, file in writers:
    definition = re.compile(r"^\s*(?:class|struct)\s+" + writer + r"\b[^;]*?\{", re.M)
    defined = sorted(str(p.relative_to(root)) for p, text in texts.items() if definition.search(text))
    if defined != ["src/" + file]:
        failures.append(f"{writer}: defined in {defined or 'no file'}, expected only src/{file}")

key = re.compile(r"^\s*struct\s+StateForTests\b[^;]*?\{", re.M)
keyed = sorted(str(p.relative_to(root)) for p, text in texts.items() if key.search(text))
if keyed != ["tests/fakes/StateForTests.h"]:
    failures.append(f"StateForTests: defined in {keyed}, expected only tests/fakes/StateForTests.h")

for failure in failures:
    print(failure)
print(f"{len(writers)} owned states checked")
sys.exit(1 if failures else 0)
