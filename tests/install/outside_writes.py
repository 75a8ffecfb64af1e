"""outside_writes.py LOG CWD ALLOWED...: the paths that the calls in LOG wrote outside
every ALLOWED path (a folder and all under it, or a file), one a line. LOG is written
by `strace -f -y -s 4096 -e status=successful` of the calls that write: files opened
for writing or made, folders made or removed, renames, links, removals, and changes
of mode, owner or times. Relative paths are taken from CWD, or from the folder that
strace shows beside a directory descriptor."""

import os
import re
import sys

CALL = re.compile(r"^\d+\s+(\w+)\((.*)\)\s+=\s+(\S+)(.*)$")
# A path argument, with the directory descriptor before it when there is one.
PATH = re.compile(r'(?:(?:AT_FDCWD|\d+)<([^>]*)>,\s*)?"((?:[^"\\]|\\.)*)"')
DESCRIPTOR = re.compile(r"^\d+<([^>]*)>")
WRITE_FLAGS = re.compile(r"\bO_(?:WRONLY|RDWR|CREAT|TRUNC)\b")


def unescape(text):
    return re.sub(
        r"\\(x[0-9a-fA-F]{2}|.)",
        lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x" else m.group(1),
        text,
    )


def written(line, cwd):
    match = CALL.match(line)
    if not match:
        return []
    name, arguments, result, _ = match.groups()
    if name in ("open", "openat"):
        if not WRITE_FLAGS.search(arguments):
            return []
    if name in ("open", "openat", "creat"):
        opened = DESCRIPTOR.match(result)
        return [opened.group(1)] if opened else []
    paths = [
        os.path.join(folder or cwd, unescape(path)) for folder, path in PATH.findall(arguments)
    ]
    if name in ("symlink", "symlinkat"):
        paths = paths[1:]  # the first is what the link points to
    if not paths:
        # utimensat(fd, NULL, ...) and the like: the descriptor's file.
        described = DESCRIPTOR.match(arguments)
        paths = [described.group(1)] if described else []
    return paths


def inside(path, allowed):
    return any(path == a or path.startswith(a.rstrip("/") + "/") for a in allowed)


def main():
    log, cwd, *allowed = sys.argv[1:]
    allowed = [os.path.normpath(a) for a in allowed]
    outside = set()
    with open(log, encoding="utf-8", errors="replace") as calls:
        for line in calls:
            paths = (os.path.normpath(p) for p in written(line, cwd))
            outside.update(p for p in paths if not inside(p, allowed))
    for path in sorted(outside):
        print(path)


main()
