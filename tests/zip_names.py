#!/usr/bin/env python3
"""Lists a ZIP archive's entries with four readers: Python's zipfile,
Info-ZIP's zipinfo (unzip -Z1), 7z and bsdtar, in a UTF-8 locale.

zip_names.py ARCHIVE NAME...: each reader must list exactly the names
NAME... (UTF-8), in that order. Exits 1 with what each read otherwise.
"""
import os
import subprocess
import sys
import zipfile


def run(command):
    environment = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
    done = subprocess.run(command, capture_output=True, env=environment)
    if done.returncode != 0:
        return ["%s failed: %r" % (command[0], done.stdout + done.stderr)]
    return done.stdout.decode("utf-8", "replace").splitlines()


def main():
    archive, names = sys.argv[1], sys.argv[2:]
    with zipfile.ZipFile(archive) as z:
        listed = {"zipfile": [info.filename for info in z.infolist()]}
    listed["zipinfo"] = run(["unzip", "-Z1", archive])
    listed["7z"] = [line[len("Path = "):] for line in run(["7z", "l", "-slt", "-ba", archive])
                    if line.startswith("Path = ")]
    listed["bsdtar"] = run(["bsdtar", "-tf", archive])
    wrong = {reader: found for reader, found in listed.items() if found != names}
    if wrong:
        sys.exit("expected %r, read %r" % (names, wrong))


main()
