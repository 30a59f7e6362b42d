#!/usr/bin/env python3
"""Makes the program's resource table for the Linux build from the resource
script that windres compiles for the Windows build, so that both builds carry
the same resources from one source.

The script may hold blank lines, // comments and one statement per line:
    <id or NAME> <TYPE> "<file>"
where TYPE is ICON, CURSOR, RCDATA or a name of the program's own ("PNG_IMAGE").
Files are found beside the script. Anything else fails the build, naming the
line: windres would read it differently.
"""
import argparse
import os
import re
import sys

NUMERIC_TYPES = {"CURSOR": 12, "ICON": 14, "RCDATA": 10}  # ICON/CURSOR as their groups
STATEMENT = re.compile(r'^\s*([A-Za-z_][A-Za-z0-9_]*|\d+)\s+([A-Za-z_][A-Za-z0-9_]*|\d+)\s+"([^"]+)"\s*$')


def parse(script):
    entries = []
    with open(script, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            stripped = line.split("//", 1)[0].strip()
            if not stripped:
                continue
            match = STATEMENT.match(stripped)
            if not match:
                sys.exit(f"{script}:{number}: not a resource statement: {stripped}")
            name, kind, file_name = match.groups()
            path = os.path.join(os.path.dirname(os.path.abspath(script)), file_name)
            if not os.path.isfile(path):
                sys.exit(f"{script}:{number}: no such file: {file_name}")
            if name.isdigit() and int(name) > 0xFFFF:
                sys.exit(f"{script}:{number}: id above 65535: {name}")
            entries.append((name.upper(), kind.upper(), path))
    return entries


def wide(text):
    return 'L"' + text + '"'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("script")
    parser.add_argument("output")
    parser.add_argument("--depends", action="store_true", help="print the files the script names")
    args = parser.parse_args()
    entries = parse(args.script)
    if args.depends:
        print(";".join(path for _, _, path in entries))
        return
    out = ["// Made by tools/resource_table.py from " + os.path.basename(args.script) + ": do not edit.",
           "#include <windows.h>", ""]
    for index, (_, _, path) in enumerate(entries):
        data = open(path, "rb").read()
        rows = [", ".join(str(b) for b in data[i:i + 24]) for i in range(0, len(data), 24)]
        out.append(f"static const unsigned char kData{index}[] = {{")
        out.extend("    " + row + "," for row in rows)
        out.append("};")
    out.append('extern "C" const winsim::ResourceEntry winsim_program_resources[] = {')
    for index, (name, kind, path) in enumerate(entries):
        type_id = NUMERIC_TYPES.get(kind, int(kind) if kind.isdigit() else 0)
        type_text = "nullptr" if type_id else wide(kind)
        name_id = int(name) if name.isdigit() else 0
        name_text = "nullptr" if name.isdigit() else wide(name)
        out.append(f"    {{{type_text}, {type_id}, {name_text}, {name_id}, kData{index}, sizeof kData{index}}},")
    out.append("};")
    out.append(f'extern "C" const unsigned winsim_program_resource_count = {len(entries)};')
    text = "\n".join(out) + "\n"
    if not os.path.exists(args.output) or open(args.output).read() != text:
        with open(args.output, "w") as file:
            file.write(text)


if __name__ == "__main__":
    main()
