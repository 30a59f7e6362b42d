#!/usr/bin/env python3
"""Tests of compose_release.py and inject_block.py over small releases made
here: a database, table copies with their Feature tables, and a PE image."""
import hashlib
import os
import shutil
import sqlite3
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import compose_release  # noqa: E402
import inject_block  # noqa: E402

DATABASE = """<?xml version="1.0" encoding="UTF-8"?>
<resource>
\t<string name="other">x</string>
\t<installer>
\t\t<db>
\t\t\t<record>
\t\t\t\t<field name="id" value="agentCore"/>
\t\t\t\t<field name="msi.package" arch="x86" value="agent.msi"/>
\t\t\t\t<field name="msi.package" arch="x64" value="agent64.msi"/>
\t\t\t</record>
\t\t\t<record>
\t\t\t\t<field name="id" value="tools"/>
\t\t\t\t<field name="msi.package" value="agent64.msi"/>
\t\t\t</record>
\t\t\t<record>
\t\t\t\t<field name="id" value="proxy"/>
\t\t\t\t<field name="msi.package" value="agent64.msi"/>
\t\t\t</record>
\t\t\t<record>
\t\t\t\t<field name="id" value="product"/>
\t\t\t</record>
\t\t</db>
\t</installer>
</resource>
"""


def make_copy(path, features):
    connection = sqlite3.connect(path)
    connection.execute('CREATE TABLE "Feature" ("Feature" TEXT, "Title" TEXT)')
    connection.executemany('INSERT INTO "Feature" VALUES (?, ?)', [(name, name) for name in features])
    connection.commit()
    connection.close()


class Compose(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.release = os.path.join(self.folder, "release")
        self.files = os.path.join(self.release, "files")
        os.makedirs(self.files)
        self.database = os.path.join(self.folder, "resource.xml")
        with open(self.database, "w", encoding="utf-8") as stream:
            stream.write(DATABASE)
        with open(os.path.join(self.release, "release.txt"), "w") as stream:
            stream.write("# comment\nhost=https://dl.example.invalid:8443\n")
        with open(os.path.join(self.release, "features.txt"), "w") as stream:
            stream.write("tools=CommandLine\nproxy=\n")
        make_copy(os.path.join(self.files, "agent64.msi.db"), ["AgentCore", "CommandLine"])
        with open(os.path.join(self.files, "agent64.msi"), "wb") as stream:
            stream.write(b"signed package")
        with open(os.path.join(self.files, "notes.txt"), "wb") as stream:
            stream.write(b"unsigned")
        self.tree = os.path.join(self.folder, "tree")
        self.served = os.path.join(self.folder, "served")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def compose(self):
        compose_release.compose(self.database, self.release, self.tree, self.served)
        with open(os.path.join(self.tree, "resource.xml"), encoding="utf-8") as stream:
            return stream.read()

    def test_features_address_and_digests(self):
        text = self.compose()
        self.assertIn('<field name="msi.package" arch="x64" value="agent64.msi"/>\n'
                      '\t\t\t\t<field name="msi.feature" value="AgentCore"/>', text)
        self.assertIn('<field name="msi.feature" value="CommandLine"/>', text)
        self.assertEqual(text.count('name="msi.feature"'), 2, "the proxy and the product get none")
        self.assertIn('<resource>\n\t<string name="WebInstallationFiles">https://dl.example.invalid:8443'
                      '/u/vexa/4.0/{version}/multi/{bitness}/windows</string>\n', text)
        self.assertEqual(sorted(os.listdir(self.served)),
                         ["agent64.msi", "agent64.msi.db", "notes.txt", "resource.xml"])
        with open(os.path.join(self.tree, "installation-files.sha256")) as stream:
            listed = stream.read().splitlines()
        names = [line.split("  ", 1)[1] for line in listed]
        self.assertEqual(names, ["agent64.msi.db", "notes.txt", "resource.xml"], "signed files are not listed")
        for line in listed:
            digest, name = line.split("  ", 1)
            with open(os.path.join(self.served, name), "rb") as stream:
                self.assertEqual(digest, hashlib.sha256(stream.read()).hexdigest(), name)

    def test_a_file_gone_from_the_release_leaves_the_server(self):
        self.compose()
        os.remove(os.path.join(self.files, "notes.txt"))
        self.compose()
        self.assertNotIn("notes.txt", os.listdir(self.served))

    def test_refusals_name_their_cause(self):
        cases = [
            ("no feature named like the unit", lambda: make_copy(
                os.path.join(self.files, "agent64.msi.db.new"), ["Other", "CommandLine"]), "agentCore"),
            ("package not in the release", lambda: os.remove(os.path.join(self.files, "agent64.msi.db")),
             "none of which the release has"),
            ("override names a missing feature", lambda: self.write("features.txt", "tools=Missing\nproxy=\n"),
             "'Missing'"),
            ("override names an unknown unit", lambda: self.write("features.txt", "tools=CommandLine\nproxy=\n"
                                                                   "ghost=AgentCore\n"), "ghost"),
            ("address with a path", lambda: self.write("release.txt", "host=https://dl.example.invalid/u\n"),
             "without a path"),
            ("the build's own file in the release", lambda: open(os.path.join(self.files, "resource.xml"), "w").close(),
             "resource.xml"),
        ]
        for name, damage, expected in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                damage()
                if os.path.exists(os.path.join(self.files, "agent64.msi.db.new")):
                    os.replace(os.path.join(self.files, "agent64.msi.db.new"),
                               os.path.join(self.files, "agent64.msi.db"))
                with self.assertRaises(compose_release.ReleaseError) as raised:
                    self.compose()
                self.assertIn(expected, str(raised.exception))

    def write(self, name, text):
        with open(os.path.join(self.release, name), "w") as stream:
            stream.write(text)


class Inject(unittest.TestCase):
    """The block as the program's reader finds it, on a made-up signed image."""

    @staticmethod
    def image(entry_length=0x18):
        image = bytearray(0x200)
        image[0:2] = b"MZ"
        struct.pack_into("<I", image, 0x3C, 0x80)
        image[0x80:0x84] = b"PE\0\0"
        struct.pack_into("<H", image, 0x80 + 24, 0x20B)
        table = len(image)
        struct.pack_into("<II", image, 0x80 + 168, table, entry_length)
        image += struct.pack("<IHH", entry_length, 0x200, 2) + b"\x30" * (entry_length - 8)
        return bytes(image)

    def test_block_sits_at_the_end_of_the_last_entry(self):
        payload = inject_block.payload_of("https://cloud.example.invalid/", "42")
        self.assertEqual(payload.count(b"="), 0, "no padding: the reader refuses a doubled one")
        result = inject_block.inject(self.image(), payload)
        self.assertEqual(len(result) % 8, 0)
        table, size = struct.unpack_from("<II", result, 0x80 + 168)
        self.assertEqual(table + size, len(result))
        length = struct.unpack_from("<I", result, table)[0]
        self.assertEqual(length, size)
        magic, count = struct.unpack_from("<II", result, len(result) - 8)
        self.assertEqual((magic, count), (0x564B, len(payload)))
        self.assertLess(count + 8, length)
        self.assertEqual(result[len(result) - 8 - count:len(result) - 8], payload)
        self.assertEqual(result[table + 4:table + 0x18], self.image()[table + 4:table + 0x18],
                         "the signature is kept")

    def test_refusals(self):
        unsigned = bytearray(self.image()[:0x200])
        struct.pack_into("<II", unsigned, 0x80 + 168, 0, 0)
        cases = [
            ("not a PE image", b"\x7fELF" + bytes(0x100)),
            ("unsigned", bytes(unsigned)),
            ("data after the table", self.image() + b"PK\x05\x06"),
            ("a block already", inject_block.inject(self.image(), b"x")),
        ]
        for name, image in cases:
            with self.subTest(name):
                with self.assertRaises(inject_block.BlockError):
                    inject_block.inject(image, b"payload")

    def test_the_command_leaves_a_refused_file_unchanged(self):
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, "setup.exe")
            with open(path, "wb") as stream:
                stream.write(b"not a program")
            run = subprocess.run([sys.executable, os.path.join(HERE, "inject_block.py"), path, "https://x"],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertIn("not a PE image", run.stderr)
            with open(path, "rb") as stream:
                self.assertEqual(stream.read(), b"not a program")
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main()
