#!/usr/bin/env python3
"""Writes a zip archive of a folder that depends on nothing but its files'
names, contents and executable bits: entries sorted, every time stamp the
given one, no owners, no extra fields.

    release_zip.py <archive> <folder> <epoch seconds>
"""
import os
import sys
import time
import zipfile


def entry(name, epoch, mode):
    # Zip stores local times from 1980 on, without a zone: the UTC date, at least 1980.
    stamp = time.gmtime(max(epoch, 315532800))[:6]
    info = zipfile.ZipInfo(name, date_time=stamp)
    info.create_system = 3  # Unix, so that the mode below is read
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main(archive, folder, epoch):
    paths = []
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            paths.append(os.path.relpath(os.path.join(top, name), folder).replace(os.sep, "/"))
    with zipfile.ZipFile(archive, "w", compresslevel=9) as zipped:
        for path in sorted(paths):
            full = os.path.join(folder, path)
            if os.path.isdir(full):
                info = entry(path + "/", epoch, 0o40755)
                info.compress_type = zipfile.ZIP_STORED
                zipped.writestr(info, b"")
            else:
                mode = 0o100755 if os.stat(full).st_mode & 0o111 else 0o100644
                with open(full, "rb") as source:
                    zipped.writestr(entry(path, epoch, mode), source.read())


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
