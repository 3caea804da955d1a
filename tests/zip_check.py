#!/usr/bin/env python3
"""Reads ZIP archives back with Info-ZIP's unzip -t, Python's zipfile, 7z
and bsdtar.

zip_check.py [--sizes] ARCHIVE NAME...
zip_check.py [--sizes] ARCHIVE... -- NAME...
Each archive, in the current folder, must test clean with every reader,
hold exactly the entries NAME... in that order, and each entry must be the
bytes of the file of its name in the current folder. With --sizes only
unzip -t reads the data; zipfile compares the listed sizes with the
files', 7z and bsdtar list the names. Exits 1 with the reason otherwise.

zip_check.py --names ARCHIVE: the archive must test clean with unzip -t
and zipfile, whose entries' data need not match any file; prints the
entries' names, one a line.
"""
import os
import subprocess
import sys
import zipfile
import zlib

PIECE = 1 << 22


def fail(archive, text):
    sys.exit(archive + ": " + text)


def run(archive, command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        fail(archive, " ".join(command) + ": " + done.stdout[-2000:] + done.stderr[-2000:])
    return done.stdout


def same_as_file(archive, reader, name, stream):
    # Read in pieces: the large test's file is beyond 4 GiB.
    crc, size = 0, 0
    with open(name, "rb") as source:
        while True:
            piece = stream.read(PIECE)
            if not piece:
                break
            if piece != source.read(len(piece)):
                fail(archive, reader + ": " + name + " differs at " + str(size))
            crc = zlib.crc32(piece, crc)
            size += len(piece)
        if source.read(1):
            fail(archive, reader + ": " + name + " is short")
    return crc, size


def check_zipfile(archive, names, sizes_only):
    with zipfile.ZipFile(archive) as z:
        listed = [info.filename for info in z.infolist()]
        if listed != names:
            fail(archive, "zipfile: entries %r, expected %r" % (listed, names))
        if sizes_only:
            for info in z.infolist():
                if info.file_size != os.path.getsize(info.filename):
                    fail(archive, "zipfile: " + info.filename + ": size %d" % info.file_size)
            return
        if z.testzip() is not None:
            fail(archive, "zipfile: bad entry " + z.testzip())
        for info in z.infolist():
            with z.open(info) as entry:
                crc, size = same_as_file(archive, "zipfile", info.filename, entry)
            if size != info.file_size or crc != info.CRC:
                fail(archive, "zipfile: " + info.filename + ": size or CRC")


def check_7z(archive, names, sizes_only):
    listing = run(archive, ["7z", "l", "-slt", "-ba", archive])
    listed = [line[len("Path = "):] for line in listing.splitlines() if line.startswith("Path = ")]
    if listed != names:
        fail(archive, "7z: entries %r, expected %r" % (listed, names))
    if not sizes_only:
        # Tests every entry's data against its CRC.
        run(archive, ["7z", "t", "-bd", archive])


def check_bsdtar(archive, names, sizes_only):
    listed = run(archive, ["bsdtar", "-tf", archive]).splitlines()
    if listed != names:
        fail(archive, "bsdtar: entries %r, expected %r" % (listed, names))
    if sizes_only:
        return
    for name in names:
        reader = subprocess.Popen(["bsdtar", "-xOf", archive, name], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE)
        same_as_file(archive, "bsdtar", name, reader.stdout)
        reader.stdout.close()
        errors = reader.stderr.read().decode(errors="replace")
        if reader.wait(timeout=600) != 0 or errors:
            fail(archive, "bsdtar: " + name + ": " + errors)


def names_only(archive):
    tested = subprocess.run(["unzip", "-tq", archive], capture_output=True, text=True)
    if tested.returncode != 0:
        sys.exit("unzip -t: " + tested.stdout + tested.stderr)
    with zipfile.ZipFile(archive) as z:
        bad = z.testzip()
        if bad is not None:
            sys.exit("zipfile: bad entry " + bad)
        for info in z.infolist():
            print(info.filename)


def main():
    arguments = sys.argv[1:]
    if arguments[0] == "--names":
        names_only(arguments[1])
        return
    sizes_only = arguments[0] == "--sizes"
    if sizes_only:
        arguments = arguments[1:]
    if "--" in arguments:
        split = arguments.index("--")
        archives, names = arguments[:split], arguments[split + 1:]
    else:
        archives, names = arguments[:1], arguments[1:]
    for archive in archives:
        run(archive, ["unzip", "-tq", archive])
        check_zipfile(archive, names, sizes_only)
        check_7z(archive, names, sizes_only)
        check_bsdtar(archive, names, sizes_only)


main()
