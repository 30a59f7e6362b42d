#!/usr/bin/env python3
"""A loopback UDP log server for tests of the logging library's gate.

Listens on 127.0.0.1 on a port the kernel picks, with a second socket on
another port (the "other" sender), and prints one line
"READY port=<port> other=<port>" when it serves. Every datagram it receives
is reported as one line on standard output:

  ANNOUNCE from=<port>            an announcement "GpSg" (8 bytes, length 8)
  ANSWERED to=<port>              after the answer to it has been sent
  RECORD serial=<n> level=<n> facility=<n> code=<n> thread=<n> zero=<n>
         total=<n> stamp=<hex> text=<hex> channel=<hex> from=<port>
                                  a well-formed record "NpSg"
  BADRECORD reason=<word> length=<n>   an "NpSg" datagram whose fields do not
                                  agree with its length
  OTHER length=<n>                anything else

Announcements are answered as --answer says:
  config     the configuration entries (--entry) in datagrams of at most
             --per-datagram entries: "CpSg" for all but the last, "LpSg" last
  forged     the same datagrams, but sent from the other socket (a sender
             that is not the server the gate sends to)
  garbage    datagrams that are no configuration: too short, a wrong magic
  truncated  one "LpSg" that announces one entry more than it holds, and
             whose last entry is cut in the middle
  none       nothing

An entry is NAME:FLAGS:TYPE:LEVEL[:ENABLED] (FLAGS bit 0 marks the default
entry; TYPE 0 null, 1 debugger, 4 file; any other type is written with the
common fields only). Entries are in the tagged form of the channel
configurations: "str " length bytes, "dwrd" value, "bool" byte, numbers
little-endian.

The server ends when its standard input closes or on SIGTERM.
"""

import argparse
import select
import signal
import socket
import struct
import sys
import threading


def tagged_dword(value):
    return b"dwrd" + struct.pack("<I", value & 0xFFFFFFFF)


def tagged_bool(value):
    return b"bool" + bytes([1 if value else 0])


def tagged_str(text):
    data = text.encode("utf-8")
    return b"str " + struct.pack("<I", len(data)) + data


DEFAULT_OUTPUT_FLAGS = 0x1000F4


def serialized_config(kind, level, enabled):
    common = (tagged_dword(kind) + tagged_bool(enabled) + tagged_dword(level) +
              tagged_dword(DEFAULT_OUTPUT_FLAGS) + tagged_str(""))
    if kind == 4:  # file: append, oneday, maxSize, file
        return common + tagged_bool(True) + tagged_bool(False) + tagged_dword(0x100000) + tagged_str("")
    return common


def encode_entry(spec):
    parts = spec.split(":")
    if len(parts) not in (4, 5):
        raise ValueError("entry %r is not NAME:FLAGS:TYPE:LEVEL[:ENABLED]" % spec)
    name = parts[0]
    flags, kind, level = (int(p, 0) for p in parts[1:4])
    enabled = len(parts) < 5 or parts[4] not in ("0", "false", "no")
    return (tagged_str(name) + tagged_dword(flags) + tagged_dword(kind) +
            serialized_config(kind, level, enabled))


def configuration_datagrams(entries, per_datagram):
    groups = [entries[i:i + per_datagram] for i in range(0, len(entries), per_datagram)] or [[]]
    datagrams = []
    for index, group in enumerate(groups):
        magic = b"LpSg" if index == len(groups) - 1 else b"CpSg"
        body = b"".join(group)
        datagrams.append(magic + struct.pack("<II", 12 + len(body), len(group)) + body)
    return datagrams


def describe_record(data):
    length = len(data)
    if length < 70:
        return "BADRECORD reason=short length=%d" % length
    (total, serial, level, facility, code, thread, zero, text_end, name_at) = struct.unpack_from("<9I", data, 4)
    if total != length:
        return "BADRECORD reason=total length=%d" % length
    if length > 16384:
        return "BADRECORD reason=oversize length=%d" % length
    if text_end < 68 or name_at != text_end + 1 or name_at >= length or data[text_end] != 0:
        return "BADRECORD reason=offsets length=%d" % length
    if data[-1] != 0 or data.find(b"\0", name_at) != length - 1:
        return "BADRECORD reason=channel length=%d" % length
    stamp = data[40:68]
    stamp_end = stamp.find(b"\0")
    if stamp_end < 0 or any(stamp[stamp_end:]):
        return "BADRECORD reason=stamp length=%d" % length
    return ("RECORD serial=%d level=%d facility=%d code=%d thread=%d zero=%d total=%d "
            "stamp=%s text=%s channel=%s" % (serial, level, facility, code, thread, zero, total,
                                             stamp[:stamp_end].hex(), data[68:text_end].hex(),
                                             data[name_at:length - 1].hex()))


def garbage_datagrams():
    return [b"LpSg\x00\x00\x00", b"XpSg" + struct.pack("<II", 20, 1) + b"\x00" * 8]


def truncated_datagram(entries):
    body = b"".join(entries)
    cut = body[:-3] if entries else body
    return b"LpSg" + struct.pack("<II", 12 + len(cut), len(entries) + 1) + cut


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--answer", default="none",
                        choices=["config", "forged", "garbage", "truncated", "none"])
    parser.add_argument("--entry", action="append", default=[])
    parser.add_argument("--per-datagram", type=int, default=8)
    options = parser.parse_args()
    entries = [encode_entry(spec) for spec in options.entry]

    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 0))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    lock = threading.Lock()

    def say(line):
        with lock:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def stop(*_):
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)

    def watch_input():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except (OSError, ValueError):
            pass
        # The test has gone: end the whole process.
        import os
        os._exit(0)

    threading.Thread(target=watch_input, daemon=True).start()
    say("READY port=%d other=%d" % (server.getsockname()[1], other.getsockname()[1]))

    while True:
        ready, _, _ = select.select([server], [], [], 1.0)
        if not ready:
            continue
        data, sender = server.recvfrom(65536)
        if data[:4] == b"GpSg" and len(data) == 8 and struct.unpack_from("<I", data, 4)[0] == 8:
            say("ANNOUNCE from=%d" % sender[1])
            if options.answer == "config":
                for datagram in configuration_datagrams(entries, max(1, options.per_datagram)):
                    server.sendto(datagram, sender)
            elif options.answer == "forged":
                for datagram in configuration_datagrams(entries, max(1, options.per_datagram)):
                    other.sendto(datagram, sender)
            elif options.answer == "garbage":
                for datagram in garbage_datagrams():
                    server.sendto(datagram, sender)
            elif options.answer == "truncated":
                server.sendto(truncated_datagram(entries), sender)
            say("ANSWERED to=%d" % sender[1])
        elif data[:4] == b"NpSg":
            say(describe_record(data) + " from=%d" % sender[1])
        else:
            say("OTHER length=%d" % len(data))


if __name__ == "__main__":
    main()
