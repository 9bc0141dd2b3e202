#!/usr/bin/python3
"""Independent check of a key BLF.

For each key section ("[Digital_Signature_Data]" -> tim, "[DTIM_Keys_Data]"
-> dtim) it reads the words (least significant first, "#<position> = 0x..."),
recovers p and q from n, e and d, and writes into the output folder:
  <name>.pem           the private key (PKCS#1 PEM)
  <name>_pub.pem       the public key
  <name>_hashinput.bin the key-hash input: tag word, n/32 modulus words,
                       n/32 exponent words, little-endian
It fails (exit status 1, a line on stderr) when a section is missing or its
numbers do not form an RSA key of the stated size.
"""
import re
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

SECTIONS = {"Digital_Signature_Data": "tim", "DTIM_Keys_Data": "dtim"}
BLOCKS = ("RSA_Public_Exponent", "RSA_System_Modulus", "RSA_Private_Key")
WORD = re.compile(r"#(\d+) = 0x([0-9A-F]{8})")


def parse(path):
    sections = {}
    current = None
    block = None
    with open(path, encoding="ascii") as f:
        for raw in f:
            line = raw.rstrip("\n")
            if line.startswith("[") and line.endswith("]"):
                current = sections.setdefault(line[1:-1], {"values": {}, "blocks": {}})
                block = None
            elif current is None:
                continue
            elif line in BLOCKS:
                block = current["blocks"].setdefault(line, {})
            elif line.startswith("End_"):
                block = None
            elif block is not None:
                m = WORD.fullmatch(line)
                if not m:
                    raise ValueError("bad word line: %r" % line)
                block[int(m.group(1))] = int(m.group(2), 16)
            elif " = " in line:
                key, value = line.split(" = ", 1)
                current["values"][key] = value
    return sections


def number(words):
    return sum(value << (32 * (position - 1)) for position, value in words.items())


def check(section, name, outdir):
    values = section["values"]
    bits = int(values["Key_Size_in_bits"])
    e = number(section["blocks"]["RSA_Public_Exponent"])
    n = number(section["blocks"]["RSA_System_Modulus"])
    d = number(section["blocks"]["RSA_Private_Key"])
    if n.bit_length() != bits:
        raise ValueError("%s: modulus has %d bits, not %d" % (name, n.bit_length(), bits))
    if e != 65537:
        raise ValueError("%s: exponent %d" % (name, e))
    p, q = rsa.rsa_recover_prime_factors(n, e, d)
    if p * q != n:
        raise ValueError("%s: p*q != n" % name)
    public = rsa.RSAPublicNumbers(e, n)
    key = rsa.RSAPrivateNumbers(p, q, d, rsa.rsa_crt_dmp1(d, p), rsa.rsa_crt_dmq1(d, q),
                                rsa.rsa_crt_iqmp(p, q), public).private_key()
    with open("%s/%s.pem" % (outdir, name), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                  serialization.NoEncryption()))
    with open("%s/%s_pub.pem" % (outdir, name), "wb") as f:
        f.write(key.public_key().public_bytes(serialization.Encoding.PEM,
                                              serialization.PublicFormat.SubjectPublicKeyInfo))
    words = bits // 32
    tag = (0xA200 if words == 64 else 0xA100) | (0x10 if values["Hash_Algorithm_ID"] == "SHA-256" else 0)
    with open("%s/%s_hashinput.bin" % (outdir, name), "wb") as f:
        f.write(struct.pack("<I", tag) + n.to_bytes(4 * words, "little") + e.to_bytes(4 * words, "little"))


def main():
    blf, outdir = sys.argv[1], sys.argv[2]
    sections = parse(blf)
    for section, name in SECTIONS.items():
        if section not in sections:
            raise ValueError("no [%s]" % section)
        check(sections[section], name, outdir)
    print("ok")


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # one line for the test's failure message
        print("rsa_oracle: %s" % error, file=sys.stderr)
        sys.exit(1)
