#!/usr/bin/env python3
"""Writes the data block of a handed-out installer into its signature:

    inject_block.py <signed program.exe> <registration address> [<brand id>]

The payload is the registration address, then "brand_id=<brand id>" when a
brand is given, each in base64url without padding, joined by "~". It goes
at the end of the last entry of the program's attribute-certificate table,
followed by the trailer (the magic 0x0000564B and the payload's length, both
32-bit little-endian), after zero bytes that keep the entry a multiple of 8
bytes long; the entry's length and the table's size grow by what was added,
and the image checksum is made again. The signature itself is not touched,
so the program verifies as before.

Refuses (exit 1) a file that is not a PE image, has no certificate table,
has data after that table, or carries a block already.
"""
import base64
import struct
import sys

TRAILER_MAGIC = 0x0000564B


class BlockError(Exception):
    pass


def encode(text):
    return base64.urlsafe_b64encode(text.encode("utf-8")).rstrip(b"=")


def payload_of(address, brand):
    pieces = [encode(address)]
    if brand:
        pieces.append(encode("brand_id=" + brand))
    return b"~".join(pieces)


def locate(image):
    """(security directory offset, checksum offset) of a PE image."""
    if len(image) < 0x40 or image[:2] != b"MZ":
        raise BlockError("not a PE image")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if pe + 26 > len(image) or image[pe:pe + 4] != b"PE\0\0":
        raise BlockError("not a PE image")
    magic = struct.unpack_from("<H", image, pe + 24)[0]
    if magic == 0x10B:
        directory = pe + 152
    elif magic == 0x20B:
        directory = pe + 168
    else:
        raise BlockError("unknown optional header 0x%x" % magic)
    return directory, pe + 24 + 64


def last_entry(image, directory):
    table, size = struct.unpack_from("<II", image, directory)
    if table == 0 or size == 0:
        raise BlockError("the program is not signed")
    if table + size != len(image):
        raise BlockError("data follows the certificate table")
    position = table
    while True:
        length = struct.unpack_from("<I", image, position)[0]
        if length == 0:
            raise BlockError("the certificate table is damaged")
        following = position + ((length + 7) & ~7)
        if following == table + size:
            return position
        if following > table + size:
            raise BlockError("the certificate table is damaged")
        position = following


def checksum(image, field):
    data = image[:field] + b"\0\0\0\0" + image[field + 4:]
    if len(data) % 2:
        data += b"\0"
    total = 0
    for (word,) in struct.iter_unpack("<H", data):
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(image)) & 0xFFFFFFFF


def inject(image, payload):
    image = bytearray(image)
    directory, checksum_field = locate(image)
    entry = last_entry(image, directory)
    if len(image) >= 8 and struct.unpack_from("<I", image, len(image) - 8)[0] == TRAILER_MAGIC:
        raise BlockError("the program carries a block already")
    added = len(payload) + 8
    padding = (-(len(image) + added - entry)) % 8
    old_end = len(image)
    image += b"\0" * padding + payload + struct.pack("<II", TRAILER_MAGIC, len(payload))
    struct.pack_into("<I", image, entry, len(image) - entry)
    table, size = struct.unpack_from("<II", image, directory)
    struct.pack_into("<I", image, directory + 4, size + len(image) - old_end)
    struct.pack_into("<I", image, checksum_field, checksum(image, checksum_field))
    return bytes(image)


def main():
    if len(sys.argv) not in (3, 4) or not sys.argv[2]:
        sys.exit("usage: inject_block.py <signed program.exe> <registration address> [<brand id>]")
    path = sys.argv[1]
    try:
        with open(path, "rb") as stream:
            image = stream.read()
        result = inject(image, payload_of(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else ""))
        with open(path + ".tmp", "wb") as stream:
            stream.write(result)
        import os
        os.replace(path + ".tmp", path)
    except (BlockError, OSError, struct.error) as error:
        sys.exit("inject_block.py: %s: %s" % (path, error))


if __name__ == "__main__":
    main()
