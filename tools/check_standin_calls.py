#!/usr/bin/env python3
"""Lists the Windows functions that the stand-in declares and nothing calls.

    tools/check_standin_calls.py [--internal] [--verbose]

The stand-in (platform/) declares only what the program uses. A function
declared at global scope in a public header of platform/ (platform/*/include)
counts as used when its name appears, outside comments, in a module
(src/, with the modules' tests), a test peer, the test support, a benchmark,
a fuzz target or a tool. The stand-in's own tests (platform/**/*_test.cpp and
their helpers) do not count: a function that only they call is not needed.

With --internal, the functions that only the stand-in's own code calls are
listed too: internal helpers that belong in an internal header, not among
the Windows declarations. That list needs reading: a call of the host's own
function of the same name (::getsockopt on a Linux descriptor) counts as a
call here.

Exits 1 when a function is unused (or, with --internal, used only inside
the stand-in).
"""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CALLER_DIRS = ("src", "testpeers", "testsupport", "bench", "fuzz", "tools")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".in", ".py")
# Words that may stand before a function's name in a declaration without
# being part of its type.
KEYWORDS = {"return", "else", "case", "throw", "co_return", "co_await", "sizeof", "delete", "new", "goto"}


def strip_comments(text):
    """The text with comments, string and character literals blanked out.

    String literals keep their contents as spaces except that names inside
    them stay visible when `keep_strings` is set by the caller; a function
    looked up by name (GetProcAddress) is a use.
    """
    out = []
    i = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "/" and i + 1 < n and text[i + 1] == "/":
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and i + 1 < n and text[i + 1] == "*":
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            # Raw string: R"delim( ... )delim"
            open_paren = text.find("(", i + 2)
            delim = text[i + 2:open_paren]
            end = text.find(")" + delim + '"', open_paren)
            end = n if end < 0 else end + len(delim) + 2
            out.append(text[i:end])
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def public_headers():
    for component in sorted(os.listdir(os.path.join(ROOT, "platform"))):
        include = os.path.join(ROOT, "platform", component, "include")
        for folder, _, files in os.walk(include):
            for name in sorted(files):
                if name.endswith(".h"):
                    yield os.path.join(folder, name)


def declared_functions(path):
    """(name, line) of the functions a header declares at global scope."""
    with open(path, encoding="utf-8") as stream:
        text = strip_comments(stream.read())
    # Preprocessor lines (with their continuations) are no declarations.
    text = re.sub(r"(?m)^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    found = []
    scopes = []  # True for a scope whose statements are global declarations
    statement_start = 0
    depth_opaque = 0
    for index, char in enumerate(text):
        if char not in "{};":
            continue
        statement = text[statement_start:index]
        global_level = depth_opaque == 0 and all(scopes)
        if char == "{":
            transparent = False
            if depth_opaque == 0:
                if re.fullmatch(r'\s*extern\s+"C"\s*', statement):
                    transparent = True
                elif re.fullmatch(r"\s*(?:inline\s+)?namespace\b[\w:\s]*", statement):
                    transparent = None  # a namespace: its functions are not Windows'
            if transparent is None:
                scopes.append(False)
            elif transparent:
                scopes.append(True)
            else:
                if global_level:
                    found.extend(function_name(statement, text, statement_start))
                depth_opaque += 1
                scopes.append(True)
        elif char == "}":
            if scopes:
                scopes.pop()
            if depth_opaque > 0:
                depth_opaque -= 1
        elif global_level:
            found.extend(function_name(statement, text, statement_start))
        statement_start = index + 1
    return found


def function_name(statement, text, offset):
    body = statement.strip()
    if not body or re.match(r"(typedef|using|struct|class|union|enum|template|static_assert|friend|extern\s+const)\b",
                            body):
        return []
    paren = body.find("(")
    if paren < 0 or "=" in body[:paren]:
        return []
    before = body[:paren].split()
    if len(before) < 2:
        return []  # a macro's use, not a declaration with a type
    name = before[-1].lstrip("*&")
    if not re.fullmatch(r"[A-Za-z_]\w*", name) or name == "operator":
        return []
    line = text.count("\n", 0, offset + statement.find(body)) + 1
    return [(name, line)]


def macro_uses(paths, declared):
    """Macro name -> the declared functions its body calls (#define
    CreateFile CreateFileW, #define FD_ISSET(s, set) __WSAFDIsSet(...))."""
    macros = {}
    pattern = re.compile(r"(?m)^[ \t]*#[ \t]*define[ \t]+(\w+)(?:\([^)]*\))?[ \t]+((?:[^\n]*\\\n)*[^\n]*)")
    for path in paths:
        with open(path, encoding="utf-8") as stream:
            for match in pattern.finditer(stream.read()):
                called = set(re.findall(r"[A-Za-z_]\w*", match.group(2))) & declared
                if called:
                    macros[match.group(1)] = called
    return macros


def definition(line, match):
    """Whether the name on this line is a function's definition: a type, then
    the name and its parameters."""
    prefix = line[:match.start()]
    return bool(re.search(r"\w", prefix) and re.fullmatch(r"[\w\s\*&:<>,]*", prefix)
                and not prefix.rstrip().endswith("::")
                and not KEYWORDS.intersection(re.findall(r"\w+", prefix))
                and line[match.end():].lstrip().startswith("("))


def is_stand_in_test(path):
    name = os.path.basename(path)
    return name.endswith("_test.cpp") or "_test_" in name or name.startswith("test_")


def source_files(folder):
    for base, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d not in ("corpus", "__pycache__")]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(base, name)


def words(path):
    with open(path, encoding="utf-8", errors="replace") as stream:
        return strip_comments(stream.read())


def main(argv):
    verbose = "--verbose" in argv
    with_internal = "--internal" in argv
    headers = list(public_headers())
    declared = {}
    for header in headers:
        for name, line in declared_functions(header):
            declared.setdefault(name, f"{os.path.relpath(header, ROOT)}:{line}")
    macros = macro_uses(headers, set(declared))
    token = re.compile(r"[A-Za-z_]\w*")
    # A member (x.bind, p->send) or a name of another namespace (std::bind)
    # is not the Windows function; ::bind is.
    qualified = re.compile(r"(?:\.|->|\w::|>::)\s*$")
    this_file = os.path.abspath(__file__)

    outside = set()
    for folder in CALLER_DIRS:
        for path in source_files(os.path.join(ROOT, folder)):
            if os.path.abspath(path) == this_file:
                continue
            text = words(path)
            for match in token.finditer(text):
                if qualified.search(text, max(0, match.start() - 8), match.start()):
                    continue
                outside.update(macros.get(match.group(0), {match.group(0)}))

    # The loader's export tables serve functions to GetProcAddress. An entry
    # is no use by itself (a caller that asks by name names it), but one with
    # an ordinal may be asked for by number only.
    export = re.compile(r'\{\s*"\w+"\s*,\s*&Proc<&(\w+)>\s*(,\s*\d+\s*)?\}')
    inside = set()
    platform = os.path.join(ROOT, "platform")
    for path in source_files(platform):
        if is_stand_in_test(path) or "/include/" in path.replace(os.sep, "/"):
            continue
        text = words(path)
        for match in export.finditer(text):
            if match.group(2):
                outside.add(match.group(1))
        text = export.sub("", text)
        # Inside the stand-in a name in a string is a label, not a call.
        text = re.sub(r'"(?:[^"\\\n]|\\.)*"', '""', text)
        for line in text.splitlines():
            for match in token.finditer(line):
                for word in macros.get(match.group(0), {match.group(0)}):
                    if word in declared and word not in inside and not definition(line, match):
                        inside.add(word)

    unused = sorted(name for name in declared if name not in outside and name not in inside)
    internal = sorted(name for name in declared if name not in outside and name in inside) if with_internal else []
    for name in unused:
        print(f"{declared[name]}: {name} is declared and nothing outside the stand-in's tests calls it")
    for name in internal:
        print(f"{declared[name]}: {name} is called only inside the stand-in")
    if verbose:
        counts = f"{len(declared)} functions declared, {len(unused)} unused"
        print(counts + (f", {len(internal)} called only inside the stand-in" if with_internal else ""))
    return 1 if unused or internal else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
