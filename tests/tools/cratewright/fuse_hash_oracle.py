#!/usr/bin/env python3
"""Builds the fuse-key hash input from a TIM's DS record, independently of
Cratewright.

usage: fuse_hash_oracle.py DS_RECORD_FILE TIM_VERSION PLATFORM_CODE OUTPUT

The DS record is 203 little-endian words: algorithm id, hash id, key size,
8 reserved words, then RSA exponent (11..) and modulus (75..), or ECDSA X
(11..) and Y (28..). The input is the tag word (TIM versions above 0x303FF
only), component A and component B, n words each; RSA components are left
zero for older TIMs. Platform codes above 13 digest 516 bytes.
"""
import struct
import sys


def tag(algorithm, n, hash_id):
    sha256 = hash_id == 32
    if algorithm in (1, 3):
        base = 0xA200 if n == 64 else 0xA100
        return base + (0x10 if sha256 else 0)
    if algorithm in (5, 6):
        base = 0xB301 if n == 17 else 0xB101
        return base + (0x10 if sha256 else 0)
    return 0


def main():
    ds = struct.unpack("<203I", open(sys.argv[1], "rb").read())
    version = int(sys.argv[2], 0)
    platform = int(sys.argv[3], 0)
    algorithm, hash_id, size = ds[0], ds[1], ds[2]
    words = [0] * 260
    if algorithm in (1, 3):
        n = size // 32
        a, b = list(ds[75:75 + n]), list(ds[11:11 + n])
    elif algorithm in (5, 6):
        n = (size + 31) // 32
        a, b = list(ds[11:11 + n]), list(ds[28:28 + n])
    else:
        n, a, b = 0, [], []
    tagged = version > 0x303FF
    body = ([tag(algorithm, n, hash_id)] if tagged else []) + a + b
    if tagged or algorithm in (5, 6):
        words[:len(body)] = body
    length = 516 if platform > 13 else (2 * n + (1 if tagged else 0)) * 4
    data = struct.pack("<260I", *words)[:length]
    open(sys.argv[4], "wb").write(data)


main()
