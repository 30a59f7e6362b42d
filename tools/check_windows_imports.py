#!/usr/bin/env python3
"""Checks the Windows build against the oldest Windows the installer starts on.

    tools/check_windows_imports.py <windows build dir> <mingw triplet>

Lists the imports of every executable of the build (objdump -p) and the
functions our module libraries take from Windows (nm), and compares them with
tools/windows_imports.txt, which names each function's documented minimum.
Exits 1 when a module library imports a function newer than the oldest
Windows, when the shipped program imports one at all, when a test program
imports one that the list does not allow it, or when an imported function is
missing from the list.
"""

import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LIST = os.path.join(HERE, "windows_imports.txt")
# The compiler's C run time: not Windows functions of ours to look up.
RUNTIME_DLLS = ("msvcrt.dll",)
THIRD_PARTY = {"curl", "openssl", "runtime", "open"}


def parse_version(text):
    match = re.fullmatch(r"(\d+)\.(\d+)(?:sp(\d+))?", text)
    if match is None:
        raise ValueError(f"bad minimum {text!r}")
    return tuple(int(part or 0) for part in match.groups())


def format_version(version):
    major, minor, pack = version
    return f"{major}.{minor}" + (f" SP{pack}" if pack else "")


def read_list(path):
    oldest = None
    entries = {}
    with open(path, encoding="utf-8") as stream:
        for number, line in enumerate(stream, 1):
            line = line.split("#", 1)[0].split()
            if not line:
                continue
            if line[0] == "oldest":
                oldest = parse_version(line[1])
                continue
            if len(line) < 3:
                raise ValueError(f"{path}:{number}: <dll> <function> <minimum> [through]")
            through = set(line[3].split(",")) if len(line) > 3 and line[3] != "-" else set()
            entries[line[1]] = (line[0].lower(), parse_version(line[2]), through)
    if oldest is None:
        raise ValueError(f"{path}: no 'oldest' line")
    return oldest, entries


def executable_imports(objdump, path):
    """(dll, function) pairs of one executable's import tables."""
    output = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
    dll = None
    pairs = []
    for line in output.splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            dll = named.group(1).lower()
            continue
        entry = re.match(r"\t[0-9a-f]+\t +\d+ +([A-Za-z_][A-Za-z0-9_]*)", line)
        if entry and dll is not None:
            pairs.append((dll, entry.group(1)))
    return pairs


def library_functions(nm, path, known):
    """Windows functions (of the list) that a static library leaves undefined."""
    output = subprocess.run([nm, "-u", path], capture_output=True, text=True).stdout
    found = set()
    for line in output.split():
        name = line
        if name.startswith("__imp_"):
            name = name[len("__imp_"):]
        name = re.sub(r"@\d+$", "", name)
        # i686 names carry a leading underscore, x86_64 names none.
        for candidate in (name, name[1:] if name.startswith("_") else None):
            if candidate in known:
                found.add(candidate)
    return found


def is_test_program(name):
    return name != "vexa-installer.exe"


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build, triplet = sys.argv[1], sys.argv[2]
    objdump, nm = f"{triplet}-objdump", f"{triplet}-nm"
    oldest, entries = read_list(LIST)
    newer = {name for name, (_, minimum, _) in entries.items() if minimum > oldest}
    failures, warnings = [], set()

    executables, libraries = [], []
    for folder, dirs, files in os.walk(build):
        dirs[:] = sorted(d for d in dirs if d != "CMakeFiles" and not d.startswith("wineprefix"))
        for name in sorted(files):
            path = os.path.join(folder, name)
            if name.endswith(".exe"):
                executables.append(path)
            elif name.endswith(".a") and os.path.relpath(path, build).startswith("src" + os.sep):
                libraries.append(path)
    if not executables:
        print(f"check_windows_imports: no executables under {build}", file=sys.stderr)
        return 1

    for library in libraries:
        for name in sorted(library_functions(nm, library, newer)):
            if "open" in entries[name][2]:
                warnings.add(f"{name} (open: {os.path.basename(library)} calls it directly)")
                continue
            failures.append(f"{os.path.relpath(library, build)} calls {name} directly (needs Windows "
                            f"{format_version(entries[name][1])}); look it up with GetProcAddress")

    for executable in executables:
        program = os.path.basename(executable)
        for dll, name in executable_imports(objdump, executable):
            if dll in RUNTIME_DLLS:
                continue
            if name not in entries:
                failures.append(f"{program} imports {dll}!{name}, which {os.path.relpath(LIST)} does not "
                                "list: add it with its documented minimum")
                continue
            if name not in newer:
                continue
            through = entries[name][2]
            # The shipped program is never excused: every import of it, the
            # compiler's run time's included, must exist on the oldest Windows.
            if is_test_program(program) and (through & THIRD_PARTY or "tests" in through):
                warnings.add(f"{name} ({', '.join(sorted(through))})")
            else:
                failures.append(f"{program} imports {name}, newer than the oldest Windows the installer "
                                "starts on")

    for warning in sorted(warnings):
        print(f"check_windows_imports: newer than Windows XP, allowed for now: {warning}")
    for failure in failures:
        print(f"check_windows_imports: {failure}", file=sys.stderr)
    print(f"check_windows_imports: {len(executables)} executables, {len(libraries)} module libraries, "
          f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
