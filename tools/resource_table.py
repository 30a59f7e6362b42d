#!/usr/bin/env python3
"""Makes the program's resource table for the Linux build from the resource
script that windres compiles for the Windows build, so that both builds carry
the same resources from one source.

The script may hold blank lines, // comments, #include lines (windres needs
<windows.h> for the dialogs' style names) and one statement per line:
    <id or NAME> <TYPE> "<file>"
where TYPE is ICON, CURSOR, RCDATA or a name of the program's own ("PNG_IMAGE"),
and dialog templates without controls:
    <id or NAME> DIALOGEX <x>, <y>, <width>, <height>
    STYLE <names or numbers joined by |>
    EXSTYLE <...>            (optional)
    CAPTION "<text>"         (optional)
    FONT <points>, "<face>"  (optional)
    BEGIN
    END
Files are found beside the script. Anything else fails the build, naming the
line: windres would read it differently.
"""
import argparse
import os
import re
import struct
import sys

NUMERIC_TYPES = {"CURSOR": 12, "ICON": 14, "RCDATA": 10, "DIALOG": 5}  # ICON/CURSOR as their groups
STATEMENT = re.compile(r'^\s*([A-Za-z_][A-Za-z0-9_]*|\d+)\s+([A-Za-z_][A-Za-z0-9_]*|\d+)\s+"([^"]+)"\s*$')
DIALOG_START = re.compile(r'^\s*([A-Za-z_][A-Za-z0-9_]*|\d+)\s+DIALOGEX\s+(-?\d+)\s*,\s*(-?\d+)\s*,\s*(\d+)\s*,\s*(\d+)\s*$',
                          re.IGNORECASE)
# The style names a dialog template of ours may use, with their values.
STYLE_NAMES = {
    "WS_POPUP": 0x80000000, "WS_CHILD": 0x40000000, "WS_MINIMIZE": 0x20000000, "WS_VISIBLE": 0x10000000,
    "WS_DISABLED": 0x08000000, "WS_CLIPSIBLINGS": 0x04000000, "WS_CLIPCHILDREN": 0x02000000,
    "WS_MAXIMIZE": 0x01000000, "WS_CAPTION": 0x00C00000, "WS_BORDER": 0x00800000, "WS_DLGFRAME": 0x00400000,
    "WS_VSCROLL": 0x00200000, "WS_HSCROLL": 0x00100000, "WS_SYSMENU": 0x00080000, "WS_THICKFRAME": 0x00040000,
    "WS_MINIMIZEBOX": 0x00020000, "WS_MAXIMIZEBOX": 0x00010000,
    "DS_ABSALIGN": 0x01, "DS_SYSMODAL": 0x02, "DS_3DLOOK": 0x04, "DS_FIXEDSYS": 0x08, "DS_NOFAILCREATE": 0x10,
    "DS_LOCALEDIT": 0x20, "DS_SETFONT": 0x40, "DS_MODALFRAME": 0x80, "DS_NOIDLEMSG": 0x100,
    "DS_SETFOREGROUND": 0x200, "DS_CONTROL": 0x400, "DS_CENTER": 0x800, "DS_CENTERMOUSE": 0x1000,
    "DS_CONTEXTHELP": 0x2000, "DS_SHELLFONT": 0x48,
    "WS_EX_DLGMODALFRAME": 0x1, "WS_EX_TOPMOST": 0x8, "WS_EX_TRANSPARENT": 0x20, "WS_EX_TOOLWINDOW": 0x80,
    "WS_EX_WINDOWEDGE": 0x100, "WS_EX_CLIENTEDGE": 0x200, "WS_EX_CONTEXTHELP": 0x400,
    "WS_EX_CONTROLPARENT": 0x10000, "WS_EX_STATICEDGE": 0x20000, "WS_EX_APPWINDOW": 0x40000,
    "WS_EX_LAYERED": 0x80000,
}


def style_value(script, number, text):
    value = 0
    for part in text.split("|"):
        part = part.strip()
        if re.fullmatch(r"0[xX][0-9A-Fa-f]+|\d+", part):
            value |= int(part, 0)
        elif part in STYLE_NAMES:
            value |= STYLE_NAMES[part]
        else:
            sys.exit(f"{script}:{number}: unknown style name: {part}")
    return value & 0xFFFFFFFF


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def dialog_template(script, number, rect, lines):
    """The extended dialog template's bytes, as the loader reads them."""
    style = None
    ex_style = 0
    caption = ""
    font = None
    ended = False
    for line_number, text in lines:
        keyword, _, rest = text.partition(" ")
        keyword = keyword.upper()
        rest = rest.strip()
        if keyword == "STYLE":
            style = style_value(script, line_number, rest)
        elif keyword == "EXSTYLE":
            ex_style = style_value(script, line_number, rest)
        elif keyword == "CAPTION" and re.fullmatch(r'"[^"]*"', rest):
            caption = rest[1:-1]
        elif keyword == "FONT" and re.fullmatch(r'\d+\s*,\s*"[^"]+"', rest):
            points, face = rest.split(",", 1)
            font = (int(points), face.strip()[1:-1])
        elif keyword == "BEGIN" and not rest:
            continue
        elif keyword == "END" and not rest:
            ended = True
        else:
            sys.exit(f"{script}:{line_number}: a dialog of the resource table takes STYLE, EXSTYLE, CAPTION, "
                     f"FONT and an empty BEGIN/END, not: {text}")
    if style is None or not ended:
        sys.exit(f"{script}:{number}: a dialog needs its STYLE and an empty BEGIN/END")
    if font is not None:
        style |= STYLE_NAMES["DS_SETFONT"]
    if caption:
        style |= STYLE_NAMES["WS_CAPTION"]
    x, y, width, height = rect
    data = struct.pack("<HHIIIHhhhh", 1, 0xFFFF, 0, ex_style, style, 0, x, y, width, height)
    data += b"\0\0" + b"\0\0" + utf16z(caption)  # no menu, the dialog class, the title
    if font is not None:
        data += struct.pack("<HHBB", font[0], 0, 0, 1) + utf16z(font[1])
    return data


def parse(script):
    """(name, kind, file path or template bytes) per resource."""
    with open(script, encoding="utf-8") as text:
        lines = [(number, line.split("//", 1)[0].strip()) for number, line in enumerate(text, 1)]
    lines = [(number, line) for number, line in lines if line and not line.startswith("#include")]
    entries = []
    index = 0
    while index < len(lines):
        number, stripped = lines[index]
        index += 1
        dialog = DIALOG_START.match(stripped)
        match = STATEMENT.match(stripped)
        if dialog is None and match is None:
            sys.exit(f"{script}:{number}: not a resource statement: {stripped}")
        name = (dialog or match).group(1)
        if name.isdigit() and int(name) > 0xFFFF:
            sys.exit(f"{script}:{number}: id above 65535: {name}")
        if dialog is not None:
            body = []
            while index < len(lines) and (not body or body[-1][1].upper() != "END"):
                body.append(lines[index])
                index += 1
            rect = tuple(int(dialog.group(i)) for i in range(2, 6))
            entries.append((name.upper(), "DIALOG", dialog_template(script, number, rect, body)))
            continue
        _, kind, file_name = match.groups()
        path = os.path.join(os.path.dirname(os.path.abspath(script)), file_name)
        if not os.path.isfile(path):
            sys.exit(f"{script}:{number}: no such file: {file_name}")
        entries.append((name.upper(), kind.upper(), path))
    return entries


def wide(text):
    return 'L"' + text + '"'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scripts", nargs="+", metavar="script")
    parser.add_argument("output")
    parser.add_argument("--depends", action="store_true", help="print the files the scripts name")
    args = parser.parse_args()
    # Several scripts make one table, as windres's objects make one program.
    entries = []
    seen = {}
    for script in args.scripts:
        for entry in parse(script):
            key = (entry[0], entry[1])
            if key in seen:
                sys.exit(f"{script}: {entry[1]} {entry[0]} is named in {seen[key]} too")
            seen[key] = script
            entries.append(entry)
    if args.depends:
        print(";".join(source for _, _, source in entries if isinstance(source, str)))
        return
    names = ", ".join(os.path.basename(script) for script in args.scripts)
    out = ["// Made by tools/resource_table.py from " + names + ": do not edit.",
           "#include <windows.h>", ""]
    for index, (_, _, source) in enumerate(entries):
        data = open(source, "rb").read() if isinstance(source, str) else source
        rows = [", ".join(str(b) for b in data[i:i + 24]) for i in range(0, len(data), 24)]
        out.append(f"static const unsigned char kData{index}[] = {{")
        out.extend("    " + row + "," for row in rows)
        out.append("};")
    out.append('extern "C" const winsim::ResourceEntry winsim_program_resources[] = {')
    for index, (name, kind, _) in enumerate(entries):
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
