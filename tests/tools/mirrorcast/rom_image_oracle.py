#!/usr/bin/env python3
"""Independent model of the rom-copy image layouts, written from the format
description rather than from the tool's code.

  rom_image_oracle.py nand JOB OUT   check a NAND image against the layout
  rom_image_oracle.py build JOB OUT  build an eMMC partition / SPI-NOR image
  rom_image_oracle.py sparse RAW OUT [BLOCK]  write a sparse image of RAW
                                     (zero blocks become don't-care chunks)

JOB is a JSON file: {"page": .., "spare": .., "ecc": "bch"|"hamming",
"fill": 0|255, "size": .., "images": [{"path", "address", "type"}]}.
"""
import json
import struct
import sys

# ---- NAND ECC ---------------------------------------------------------------


def parity(v):
    return bin(v).count("1") & 1


def hamming_parities(seq):
    """CP0..CP5 and LP0..LP15 of a 256-byte sequence."""
    cp = [0] * 6
    masks = [0x55, 0xAA, 0x33, 0xCC, 0x0F, 0xF0]
    allx = 0
    for b in seq:
        allx ^= b
    for k in range(6):
        cp[k] = parity(allx & masks[k])
    lp = [0] * 16
    for j, b in enumerate(seq):
        p = parity(b)
        if not p:
            continue
        for m in range(8):
            if (j >> m) & 1:
                lp[2 * m + 1] ^= 1
            else:
                lp[2 * m] ^= 1
    return cp, lp


def hamming(sector):
    assert len(sector) == 512
    words = [sector[2 * i] | (sector[2 * i + 1] << 8) for i in range(256)]
    even = []
    odd = []
    for w in words:
        e = o = 0
        for k in range(8):
            e |= ((w >> (2 * k)) & 1) << k
            o |= ((w >> (2 * k + 1)) & 1) << k
        even.append(e)
        odd.append(o)
    cpE, lpE = hamming_parities(even)
    cpO, lpO = hamming_parities(odd)

    def pair(kind, n):
        return [(cpE if kind == "CP" else lpE)[n], (cpO if kind == "CP" else lpO)[n]]

    bits = []
    bits += pair("CP", 0) + pair("CP", 2) + pair("CP", 4) + pair("LP", 0)
    bits += pair("LP", 2) + pair("LP", 4) + pair("LP", 6) + pair("LP", 8)
    bits += pair("LP", 10) + pair("LP", 12) + pair("LP", 14) + pair("CP", 1)
    bits += pair("CP", 3) + pair("CP", 5) + pair("LP", 1) + pair("LP", 3)
    bits += pair("LP", 5) + pair("LP", 7) + pair("LP", 9) + pair("LP", 11)
    bits += pair("LP", 13) + pair("LP", 15) + [0, 0, 0, 0]
    out = bytearray(6)
    for i, bit in enumerate(bits):
        out[i // 8] |= bit << (i % 8)
    return bytes(out)


def gf_mul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        b >>= 1
        a <<= 1
        if a & 0x8000:
            a ^= 0x8003
    return r


def poly_mul_gf(p, q):
    """Polynomials with GF(2^15) coefficients, lowest power first."""
    r = [0] * (len(p) + len(q) - 1)
    for i, a in enumerate(p):
        for j, b in enumerate(q):
            r[i + j] ^= gf_mul(a, b)
    return r


def clmul(a, b):
    r = 0
    while b:
        if b & 1:
            r ^= a
        b >>= 1
        a <<= 1
    return r


def bch_generator():
    g = 1
    seen = set()
    for i in range(1, 32, 2):
        if i in seen:
            continue
        conj = []
        c = i
        while c not in conj:
            conj.append(c)
            c = (c * 2) % 32767
        seen.update(conj)
        m = [1]
        for c in conj:
            root = 1
            for _ in range(c):
                root = gf_mul(root, 2)
            m = poly_mul_gf(m, [root, 1])
        assert all(x in (0, 1) for x in m)
        g = clmul(g, sum(bit << k for k, bit in enumerate(m)))
    assert g.bit_length() - 1 == 240
    return g


G = bch_generator()
MASK240 = (1 << 240) - 1
REV = [int("{:08b}".format(v)[::-1], 2) for v in range(256)]


def bch_table():
    table = []
    for v in range(256):
        r = v << 240
        for bit in range(247, 239, -1):
            if (r >> bit) & 1:
                r ^= G << (bit - 240)
        table.append(r)
    return table


TABLE = bch_table()


def bch(data):
    assert len(data) == 2080
    r = 0
    for b in data:
        top = ((r >> 232) ^ REV[b]) & 0xFF
        r = ((r << 8) & MASK240) ^ TABLE[top]
    out = bytearray(30)
    for k in range(30):
        out[k] = REV[(r >> (232 - 8 * k)) & 0xFF]
    return bytes(out)


def self_test():
    assert hamming(bytes(512)) == bytes(6)
    assert hamming(b"\xff" * 512) == bytes(6)
    one = bytearray(512)
    one[0] = 1
    assert hamming(bytes(one)) == bytes.fromhex("555515000000")
    assert bch(bytes(2080)) == bytes(30)
    first = bytearray(2080)
    first[0] = 1
    assert bch(bytes(first)).hex() == "f3e9ede13104aed6ed27571de080fdb72994a7c5f8395ca73678ae0b5500"
    assert bch(b"\xff" * 2080).hex() == "edc408be6c6fc1f83e12585d1bd7cfe81214e899019f53eda45d7f5c87fc"


# ---- Layouts -----------------------------------------------------------------

YAFFS_PLACES = {2048: [(2, 38)], 4096: [(2 + 16 * k, 4) for k in range(8)]}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def expected_nand(job):
    page, spare = job["page"], job["spare"]
    rec = page + spare
    out = bytearray()
    for image in sorted(job["images"], key=lambda i: i["address"]):
        addr = image["address"]
        raw = addr + (addr // page) * spare
        assert raw >= len(out), "images overlap in the model"
        out += b"\xff" * (raw - len(out))
        data = read(image["path"])
        if image["type"] == "YAFFS":
            for at in range(0, len(data), rec):
                out += data[at:at + page]
                spare_area = bytearray(b"\xff" * spare)
                src = data[at + page:at + rec]
                used = 0
                for off, length in YAFFS_PLACES[page]:
                    spare_area[off:off + length] = src[used:used + length]
                    used += length
                out += spare_area
        else:
            pieces = [data[i:i + page] for i in range(0, len(data), page)]
            for n, piece in enumerate(pieces):
                out += piece
                if n + 1 < len(pieces):
                    out += b"\xff" * spare
    out += b"\xff" * ((-len(out)) % rec)
    for at in range(0, len(out), rec):
        if job["ecc"] == "hamming":
            for k in range(page // 512):
                sector = bytes(out[at + 512 * k:at + 512 * (k + 1)])
                out[at + page + 40 + 6 * k:at + page + 46 + 6 * k] = hamming(sector)
        else:
            parity_bytes = bch(bytes(out[at:at + 2080]))
            out[at + page + spare - 32:at + page + spare - 2] = parity_bytes
    return bytes(out)


def sparse_chunks(path):
    """The chunk list of a sparse file: (type, blocks) each, checked
    against the header and the file's length."""
    data = read(path)
    magic, major, _, fhs, chs, bs, blocks, chunks, _, _ = struct.unpack_from("<IHHHHIIIII", data, 0)
    assert magic == 0xED26FF3A and major == 1 and fhs == 32 and chs == 16
    out = []
    at = 32
    for _ in range(chunks):
        ctype, _, _, size, total = struct.unpack_from("<HHIII", data, at)
        at += 16
        if ctype == 0xCAC1:
            assert total == 16 + size * bs
            at += size * bs
            out.append(("raw", size))
        elif ctype == 0xCAC3:
            assert total == 16
            out.append(("dontcare", size))
        else:
            raise ValueError("chunk type")
    assert at == len(data), "bytes after the last chunk"
    assert sum(n for _, n in out) == blocks
    return out


def expand_sparse(path):
    data = read(path)
    magic, major, minor, fhs, chs, bs, blocks, chunks, _, _ = struct.unpack_from("<IHHHHIIIII", data, 0)
    assert magic == 0xED26FF3A and major == 1 and fhs == 32 and chs == 16
    out = bytearray()
    at = 32
    for _ in range(chunks):
        ctype, _, _, size, total = struct.unpack_from("<HHIII", data, at)
        at += 16
        if ctype == 0xCAC1:
            out += data[at:at + size * bs]
            at += size * bs
        elif ctype == 0xCAC3:
            out += bytes(size * bs)
        else:
            raise ValueError("chunk type")
    assert len(out) == bs * blocks
    return bytes(out)


def build_flat(job, out_path):
    """Zero fills are left as holes (they read back as zeros)."""
    fill = job["fill"]
    end = 0
    with open(out_path, "wb") as f:
        for image in sorted(job["images"], key=lambda i: i["address"]):
            data = expand_sparse(image["path"]) if image["type"] == "SPARSE" else read(image["path"])
            addr = image["address"]
            if addr == 0xFFFFFFFFFF:
                addr = job["size"] - len(data)
            assert addr >= end, "images overlap in the model"
            if fill:
                f.write(bytes([fill]) * (addr - end))
            f.seek(addr)
            f.write(data)
            end = addr + len(data)
        f.truncate(end)


def write_sparse(raw_path, out_path, block):
    """Streams: runs of zero blocks become don't-care chunks, other runs raw
    chunks of at most 16 MiB."""
    zero = bytes(block)
    cap = max(1, (16 << 20) // block)
    chunks = blocks = 0
    with open(raw_path, "rb") as f, open(out_path, "wb") as out:
        out.write(bytes(32))
        run = []
        run_zero = None

        def flush():
            nonlocal chunks
            if run_zero is None or not run:
                return
            n = len(run)
            if run_zero:
                out.write(struct.pack("<HHIII", 0xCAC3, 0, 0, n, 16))
            else:
                out.write(struct.pack("<HHIII", 0xCAC1, 0, 0, n, 16 + n * block))
                out.write(b"".join(run))
            chunks += 1
            run.clear()

        while True:
            data = f.read(block)
            if not data:
                break
            assert len(data) == block, "raw size is not a multiple of the block size"
            is_zero = data == zero
            if is_zero != run_zero or len(run) >= cap:
                flush()
                run_zero = is_zero
            run.append(b"" if is_zero else data)
            blocks += 1
        flush()
        out.seek(0)
        out.write(struct.pack("<IHHHHIIIII", 0xED26FF3A, 1, 0, 32, 16, block, blocks, chunks, 0, 0))


def main():
    self_test()
    mode = sys.argv[1]
    if mode == "sparse":
        write_sparse(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 4096)
        return 0
    if mode == "expand":
        with open(sys.argv[3], "wb") as f:
            f.write(expand_sparse(sys.argv[2]))
        return 0
    if mode == "chunks":
        print(" ".join("%s:%d" % chunk for chunk in sparse_chunks(sys.argv[2])))
        return 0
    job = json.load(open(sys.argv[2]))
    if mode == "build":
        build_flat(job, sys.argv[3])
        return 0
    expected = expected_nand(job)
    actual = read(sys.argv[3])
    if len(actual) != len(expected):
        print("length %d, expected %d" % (len(actual), len(expected)))
        return 1
    if actual != expected:
        rec = job["page"] + job["spare"]
        first = next(i for i in range(len(actual)) if actual[i] != expected[i])
        print("first difference at 0x%x (page record %d, byte %d): 0x%02x, expected 0x%02x" %
              (first, first // rec, first % rec, actual[first], expected[first]))
        return 1
    print("ok: %d page records" % (len(actual) // (job["page"] + job["spare"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
