#!/usr/bin/env python3
"""Composes what a release puts into the program's archive, and the folder
that its download server hands out.

    compose_release.py --database resources/resource.xml --release <folder>
                       --archive-tree <folder> --served <folder>

A release description is a folder:

    release.txt   "host=<scheme>://<host>[:<port>]": the download server's
                  address; the program fetches from that host's path
                  "/u/vexa/4.0/{version}/multi/{bitness}/windows".
    files/        every file that the download server hands out for this
                  release: the packages (signed), their SQLite table copies
                  ("<package>.db"), cabinets, prerequisite programs and other
                  files.
    features.txt  (optional) "<unit id>=<feature>" lines for units whose
                  feature is not named like the unit, and "<unit id>=" for a
                  unit that names a package only to carry its settings into
                  it and installs no feature of its own.

Writes:
  - <archive tree>/resource.xml: the installer database with every unit
    that names a package of the release tied to its feature ("msi.feature"),
    read from that package's Feature table: the feature named like the unit
    (letter case aside) unless features.txt names another; and the string
    "WebInstallationFiles" with the release's address.
  - <archive tree>/installation-files.sha256: the SHA-256 digest of every
    file the server hands out that carries no signature (all but ".msi",
    ".cab" and ".exe"), resource.xml included.
  - <served>/: exactly the files the server hands out: files/ and the
    composed resource.xml.

Fails (exit 1, one line naming the unit, package or file) when a unit
names packages none of which the release has, when a package's table copy
has no feature for a unit, when a feature named for a unit is missing, or
when the description is incomplete.
"""
import argparse
import hashlib
import os
import re
import shutil
import sqlite3
import sys
import xml.etree.ElementTree as ElementTree

DOWNLOAD_PATH = "/u/vexa/4.0/{version}/multi/{bitness}/windows"
SIGNED_EXTENSIONS = (".msi", ".cab", ".exe")
DIGEST_LIST = "installation-files.sha256"


class ReleaseError(Exception):
    pass


def read_pairs(path, what):
    pairs = {}
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if "=" not in line:
                raise ReleaseError("%s line %d: expected <name>=<value>" % (what, number))
            name, value = line.split("=", 1)
            pairs[name.strip()] = value.strip()
    return pairs


def release_host(release):
    path = os.path.join(release, "release.txt")
    if not os.path.isfile(path):
        raise ReleaseError("%s: the release description has no release.txt" % release)
    host = read_pairs(path, "release.txt").get("host", "")
    if not re.fullmatch(r"https?://[^/\s?#]+", host):
        raise ReleaseError("release.txt: host must be <scheme>://<host>[:<port>] without a path, not '%s'" % host)
    return host


def package_features(files, package):
    """The feature names of a package's table copy, or None without a copy."""
    copy = os.path.join(files, package + ".db")
    if not os.path.isfile(copy):
        return None
    connection = sqlite3.connect("file:%s?mode=ro" % copy, uri=True)
    try:
        return [row[0] for row in connection.execute('SELECT "Feature" FROM "Feature"')]
    except sqlite3.Error as error:
        raise ReleaseError("%s.db: no readable Feature table (%s)" % (package, error))
    finally:
        connection.close()


def field_values(record, name):
    """(arch or None, value) of each field of that name, in order."""
    return [(field.get("arch"), field.get("value", "")) for field in record.findall("field")
            if field.get("name") == name]


def feature_of(unit, package, features, overrides):
    if unit in overrides:
        wanted = overrides[unit]
        if wanted not in features:
            raise ReleaseError("features.txt names '%s' for unit '%s', which package '%s' lacks"
                               % (wanted, unit, package))
        return wanted
    matches = [name for name in features if name.lower() == unit.lower()]
    if len(matches) != 1:
        raise ReleaseError("package '%s' has no feature named like unit '%s' (give one in features.txt)"
                           % (package, unit))
    return matches[0]


def compose_record(text, files, overrides, cache):
    """The record's text with its feature fields added."""
    record = ElementTree.fromstring(text)
    ids = field_values(record, "id")
    packages = field_values(record, "msi.package")
    if not ids or not packages:
        return text
    unit = ids[-1][1]
    if overrides.get(unit, None) == "":
        return text
    if field_values(record, "msi.feature"):
        raise ReleaseError("unit '%s' names its feature itself; the release names it" % unit)
    # The last field of a name wins for its architecture.
    chosen = {}
    for arch, package in packages:
        if arch is None:
            chosen = {key: package for key in list(chosen) + [None]}
        else:
            chosen[arch] = package
    found = {}
    for arch, package in chosen.items():
        if package not in cache:
            cache[package] = package_features(files, package)
        if cache[package] is not None:
            found[arch] = feature_of(unit, package, cache[package], overrides)
    if not found:
        raise ReleaseError("unit '%s' names package(s) %s, none of which the release has"
                           % (unit, ", ".join(sorted(set(chosen.values())))))
    names = set(found.values())
    indent = re.search(r'\n(\t+)<field name="msi.package"', text).group(1)
    if len(names) == 1:
        lines = ['<field name="msi.feature" value="%s"/>' % names.pop()]
    else:
        lines = ['<field name="msi.feature" arch="%s" value="%s"/>' % (arch, name)
                 for arch, name in sorted(found.items())]
    last = [m.end() for m in re.finditer(r'<field name="msi.package"[^>]*/>', text)][-1]
    return text[:last] + "".join("\n" + indent + line for line in lines) + text[last:]


def compose_database(source, host, files, overrides):
    with open(source, encoding="utf-8") as stream:
        text = stream.read()
    if 'name="WebInstallationFiles"' in text:
        raise ReleaseError("%s names a download address itself; the release gives it" % source)
    cache = {}
    text = re.sub(r"<record\b[^>]*>.*?</record>",
                  lambda match: compose_record(match.group(0), files, overrides, cache), text, flags=re.S)
    opening = re.search(r"<resource>\n", text)
    if not opening:
        raise ReleaseError("%s: no <resource> element" % source)
    string = '\t<string name="WebInstallationFiles">%s%s</string>\n' % (host, DOWNLOAD_PATH)
    text = text[:opening.end()] + string + text[opening.end():]
    unknown = set(overrides) - set(re.findall(r'<field name="id" value="([^"]*)"/>', text))
    if unknown:
        raise ReleaseError("features.txt names unknown unit(s): " + ", ".join(sorted(unknown)))
    ElementTree.fromstring(text.encode("utf-8"))
    return text


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 16), b""):
            sha.update(block)
    return sha.hexdigest()


def write_if_changed(path, data):
    """Leaves an unchanged file alone, so what depends on it is not rebuilt."""
    if os.path.isfile(path):
        with open(path, "rb") as stream:
            if stream.read() == data:
                return
    temporary = path + ".tmp"
    with open(temporary, "wb") as stream:
        stream.write(data)
    os.replace(temporary, path)


def compose(database, release, archive_tree, served):
    host = release_host(release)
    files = os.path.join(release, "files")
    if not os.path.isdir(files):
        raise ReleaseError("%s: the release description has no files/ folder" % release)
    overrides_path = os.path.join(release, "features.txt")
    overrides = read_pairs(overrides_path, "features.txt") if os.path.isfile(overrides_path) else {}
    names = sorted(name for name in os.listdir(files) if os.path.isfile(os.path.join(files, name)))
    if "resource.xml" in names or DIGEST_LIST in names:
        raise ReleaseError("files/ holds resource.xml or %s: the build writes them" % DIGEST_LIST)

    composed = compose_database(database, host, files, overrides).encode("utf-8")
    os.makedirs(archive_tree, exist_ok=True)
    write_if_changed(os.path.join(archive_tree, "resource.xml"), composed)

    # The server's folder holds exactly this release's files.
    os.makedirs(served, exist_ok=True)
    for name in os.listdir(served):
        if name not in names and name != "resource.xml":
            os.remove(os.path.join(served, name))
    for name in names:
        target = os.path.join(served, name)
        if not os.path.isfile(target) or digest(target) != digest(os.path.join(files, name)):
            shutil.copyfile(os.path.join(files, name), target)
    write_if_changed(os.path.join(served, "resource.xml"), composed)

    lines = []
    for name in sorted(names + ["resource.xml"]):
        if not name.lower().endswith(SIGNED_EXTENSIONS):
            lines.append("%s  %s\n" % (digest(os.path.join(served, name)), name))
    write_if_changed(os.path.join(archive_tree, DIGEST_LIST), "".join(lines).encode("utf-8"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--database", required=True)
    parser.add_argument("--release", required=True)
    parser.add_argument("--archive-tree", required=True)
    parser.add_argument("--served", required=True)
    arguments = parser.parse_args()
    try:
        compose(arguments.database, arguments.release, arguments.archive_tree, arguments.served)
    except (ReleaseError, OSError, ElementTree.ParseError) as error:
        sys.exit("compose_release.py: %s" % error)


if __name__ == "__main__":
    main()
