#!/usr/bin/env python3
"""Builds a radio image from its layout rules, independently of Wavepress.

usage: radio_image_oracle.py OUTPUT ADDRESS:FILE ...

The images are laid out in ascending address order (equal addresses keep
the order given), each at its address less the lowest address, zero bytes
before it, and padded with 0xFF to a multiple of 512 bytes. Exits 1 on an
overlap.
"""
import sys


def main():
    out_path = sys.argv[1]
    images = []
    for n, item in enumerate(sys.argv[2:]):
        address, path = item.split(":", 1)
        images.append((int(address, 0), n, path))
    images.sort()
    base = images[0][0]
    out = bytearray()
    for address, _, path in images:
        offset = address - base
        if offset < len(out):
            sys.exit(1)
        out += bytes(offset - len(out))
        with open(path, "rb") as f:
            data = f.read()
        out += data
        if len(data) % 512:
            out += b"\xff" * (512 - len(data) % 512)
    with open(out_path, "wb") as f:
        f.write(out)


main()
