#!/usr/bin/env python3
"""Reads a reliable-data file from the format's own rules, independently of
the builders under test, and prints what it holds:

    file <size> <offset of the end word> <filled: 1 when 0xFF follows the end word to the end>
    entry <id hex> <padding count> <name hex> <data hex without the padding>

It fails (exit 2, one line on stderr) on anything the format does not allow:
a wrong magic or format word, a wrong Adler-32 checksum, padding bytes that
are not 0xFF, an unterminated name, non-zero words A, B, C, an entry that
runs past the end, or no end word."""
import struct
import sys
import zlib


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(2)


def main(path):
    data = open(path, "rb").read()
    if len(data) < 20:
        fail("shorter than its header")
    magic, checksum, fmt, r1, r2 = struct.unpack_from("<5I", data, 0)
    if magic != 0xCAFECAFE or fmt != 0x1019 or r1 or r2:
        fail("bad header %08x %08x %08x %08x" % (magic, fmt, r1, r2))
    pos = 20
    lines = []
    while True:
        if pos + 4 > len(data):
            fail("no end word")
        (entry_id,) = struct.unpack_from("<I", data, pos)
        if entry_id == 0xDADADADA:
            break
        if pos + 136 > len(data):
            fail("entry header at %d runs past the end" % pos)
        (length_word,) = struct.unpack_from("<I", data, pos + 4)
        stored = length_word & 0xFFFFFF
        padding = length_word >> 24
        name_field = data[pos + 8:pos + 124]
        if b"\0" not in name_field:
            fail("unterminated name at %d" % pos)
        name = name_field[:name_field.index(b"\0")]
        if struct.unpack_from("<3I", data, pos + 124) != (0, 0, 0):
            fail("words A, B, C not zero at %d" % pos)
        if stored % 4 or padding > 3 or padding > stored:
            fail("length word %08x at %d" % (length_word, pos))
        body = data[pos + 136:pos + 136 + stored]
        if len(body) != stored:
            fail("entry at %d runs past the end" % pos)
        if body[stored - padding:] != b"\xff" * padding:
            fail("padding not 0xFF at %d" % pos)
        lines.append("entry %08x %d %s %s" % (entry_id, padding, name.hex() or "-", body[:stored - padding].hex() or "-"))
        pos += 136 + stored
    if zlib.adler32(data[8:pos]) != checksum:
        fail("checksum %08x, expected %08x" % (checksum, zlib.adler32(data[8:pos])))
    rest = data[pos + 4:]
    print("file %d %d %d" % (len(data), pos, 1 if rest == b"\xff" * len(rest) else 0))
    for line in lines:
        print(line)


if __name__ == "__main__":
    main(sys.argv[1])
