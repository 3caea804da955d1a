#!/usr/bin/env python3
"""Reads a ZIP archive back with Info-ZIP's unzip -t and Python's zipfile.

zip_check.py [--sizes] ARCHIVE NAME...: the archive, in the current
folder, must test clean, hold exactly the entries NAME... in that order,
and each entry must be the bytes of the file of its name in the current
folder. With --sizes only unzip -t reads the data; zipfile compares the
listed sizes with the files'. Exits 1 with the reason otherwise.

zip_check.py --names ARCHIVE: the archive must test clean with both
readers, whose entries' data need not match any file; prints the entries'
names, one a line.
"""
import os
import subprocess
import sys
import zipfile
import zlib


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
    archive, names = arguments[0], arguments[1:]
    tested = subprocess.run(["unzip", "-tq", archive], capture_output=True, text=True)
    if tested.returncode != 0:
        sys.exit("unzip -t: " + tested.stdout + tested.stderr)
    with zipfile.ZipFile(archive) as z:
        listed = [info.filename for info in z.infolist()]
        if listed != names:
            sys.exit("entries %r, expected %r" % (listed, names))
        if sizes_only:
            for info in z.infolist():
                if info.file_size != os.path.getsize(info.filename):
                    sys.exit(info.filename + ": size %d" % info.file_size)
            return
        if z.testzip() is not None:
            sys.exit("zipfile: bad entry " + z.testzip())
        for info in z.infolist():
            # Read in pieces: the large test's file is beyond 4 GiB.
            crc, size = 0, 0
            with z.open(info) as entry, open(info.filename, "rb") as source:
                while True:
                    piece = entry.read(1 << 22)
                    if not piece:
                        break
                    if piece != source.read(len(piece)):
                        sys.exit(info.filename + ": differs at " + str(size))
                    crc = zlib.crc32(piece, crc)
                    size += len(piece)
                if source.read(1):
                    sys.exit(info.filename + ": entry is short")
            if size != info.file_size or crc != info.CRC:
                sys.exit(info.filename + ": size or CRC")


main()
