#!/usr/bin/env python3
# Writes bzip2_bomb.zip: a download package of under 1 KB whose one entry,
# BinFile.bin, is 1 GiB of zero bytes compressed with bzip2 (zip method 12),
# a form no maker of this tool set writes. Made with Python's zipfile, not
# with our own writer. Takes about half a minute: run by hand, the result is
# kept beside it.
import sys
import zipfile

out = sys.argv[1] if len(sys.argv) > 1 else "bzip2_bomb.zip"
info = zipfile.ZipInfo("BinFile.bin", date_time=(2024, 1, 1, 0, 0, 0))
info.compress_type = zipfile.ZIP_BZIP2
info.create_system = 3
info.external_attr = 0o100644 << 16
chunk = bytes(1 << 20)
with zipfile.ZipFile(out, "w", compresslevel=9) as archive:
    with archive.open(info, "w", force_zip64=True) as entry:
        for _ in range(1024):
            entry.write(chunk)
