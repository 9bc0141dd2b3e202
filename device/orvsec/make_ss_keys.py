#!/usr/bin/env python3
"""The secure store's built-in secrets, from a key file kept outside the
source tree.

  make_ss_keys.py header KEYFILE OUT   writes the C++ header the library is built with
  make_ss_keys.py test-file KEYFILE    makes a key file of random test values (once)

A key file holds one "name = value" line per secret ('#' starts a comment):
the six passwords (printable ASCII, no blanks at either end) and the
endorsement key as 64 hexadecimal digits. Every store and image is bound to
these values: devices that exchange images must be built with the same file.
Messages name the file and the line, never a value.
"""
import os
import secrets
import string
import sys

# name in the file -> (name in the header, length of the values devices use)
PASSWORDS = {
    "endorsement_ring_password": ("kEndorsementRingPassword", 13),
    "endorsement_key_password": ("kEndorsementKeyPassword", 14),
    "user_ring_password": ("kUserRingPassword", 13),
    "user_key_password": ("kUserKeyPassword", 14),
    "content_ring_password": ("kContentRingPassword", 9),
    "content_key_password": ("kContentKeyPassword", 9),
}
ENDORSEMENT_KEY = "endorsement_key"
PRINTABLE = set(string.printable) - set("\t\n\r\x0b\x0c")


def fail(message):
    sys.stderr.write("make_ss_keys: " + message + "\n")
    sys.exit(1)


def parse(path):
    values = {}
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        fail(f"{path}: cannot read the key file: {e.strerror}")
    try:
        text = raw.decode("ascii")
    except UnicodeDecodeError:
        fail(f"{path}: the key file is not ASCII text")
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        name, sep, value = line.partition("=")
        name, value = name.strip(), value.strip()
        where = f"{path}:{number}"
        if not sep:
            fail(f"{where}: not a 'name = value' line")
        if name not in PASSWORDS and name != ENDORSEMENT_KEY:
            fail(f"{where}: unknown name '{name}'")
        if name in values:
            fail(f"{where}: '{name}' given twice")
        if not value or any(c not in PRINTABLE for c in value):
            fail(f"{where}: '{name}' must be printable ASCII and not empty")
        if name == ENDORSEMENT_KEY:
            if len(value) != 64 or any(c not in string.hexdigits for c in value):
                fail(f"{where}: '{name}' must be 64 hexadecimal digits")
        values[name] = value
    missing = [n for n in list(PASSWORDS) + [ENDORSEMENT_KEY] if n not in values]
    if missing:
        fail(f"{path}: missing {', '.join(missing)}")
    return values


def byte_list(data):
    return ", ".join(f"0x{b:02x}" for b in data)


def write_private(path, text):
    temp = f"{path}.{os.getpid()}.tmp"
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text)
    os.replace(temp, path)


def header(key_file, out):
    values = parse(key_file)
    lines = [
        "// Made at build time by make_ss_keys.py from the build's key file; not for the source tree.",
        "#pragma once",
        "namespace orvsec_ss_keys {",
    ]
    for name, (symbol, _) in PASSWORDS.items():
        lines.append(f"inline constexpr char {symbol}[] = {{{byte_list(values[name].encode('ascii'))}}};")
    key = bytes.fromhex(values[ENDORSEMENT_KEY])
    lines.append(f"inline constexpr unsigned char kEndorsementKey[32] = {{{byte_list(key)}}};")
    lines.append("}  // namespace orvsec_ss_keys")
    write_private(out, "\n".join(lines) + "\n")


def test_file(path):
    if os.path.exists(path):
        return
    alphabet = string.ascii_letters + string.digits
    lines = ["# Test values made for this build only; never ship them."]
    for name, (_, length) in PASSWORDS.items():
        lines.append(f"{name} = " + "".join(secrets.choice(alphabet) for _ in range(length)))
    lines.append(f"{ENDORSEMENT_KEY} = {secrets.token_hex(32)}")
    write_private(path, "\n".join(lines) + "\n")


def main(argv):
    if len(argv) == 4 and argv[1] == "header":
        header(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "test-file":
        test_file(argv[2])
    else:
        fail("usage: make_ss_keys.py header KEYFILE OUT | test-file KEYFILE")


if __name__ == "__main__":
    main(sys.argv)
