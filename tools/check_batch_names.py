#!/usr/bin/env python3
"""Finds file-local names that would let a batched compile call the wrong helper.

Libraries and test programs compile in batches of sources (cmake/unity_build.cmake).
Two sources of one target that define the same file-local name in the same
namespace fail to compile when a batch joins them, which is loud. When one
defines it in an anonymous namespace inside a named namespace and the other
at another namespace level, the batch compiles, and a call from inside the
named namespace silently reaches the other source's helper. This check lists
every name that two sources of one target define file-locally at different
namespace levels, whether or not today's batches join them (adding a source
reshuffles them).

  tools/check_batch_names.py <build tree> [<build tree> ...]

reads each tree's unity/<target>_<n>.cpp batch files; exits 1 with one line
per such name.
"""
import collections
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

TYPE = re.compile(r"^(?:template\s*<.*>\s*)?(?:static\s+|inline\s+|constexpr\s+|const\s+)*"
                  r"(?:struct|class|enum(?:\s+class)?)\s+(\w+)")
ALIAS = re.compile(r"^(?:using|namespace)\s+(\w+)\s*=")
DECLARATION = re.compile(r"^[\w:<>,\s\*&]+?[\s\*&]([A-Za-z_]\w*)\s*(?:\(|=|\[|\{|;)")
NOT_NAMES = {"namespace", "return", "operator"}


def local_names(path):
    """{name: enclosing named namespaces} of what the source's anonymous namespaces define.

    A declaration counts when it starts in the first column, as this
    project's formatting puts every namespace-level one.
    """
    names = {}
    if not os.path.exists(path):  # a batch file left from an older checkout
        return names
    with open(path, encoding="utf-8", errors="replace") as source:
        lines = source.read().split("\n")
    stack = []  # ("anon" | "ns" | "brace", namespace name)
    for line in lines:
        text = line.strip()
        if text.startswith("//"):
            continue
        if stack and stack[-1][0] == "anon" and line and not line[0].isspace():
            match = TYPE.match(line) or ALIAS.match(line) or DECLARATION.match(line)
            if match and match.group(1) not in NOT_NAMES:
                names[match.group(1)] = "::".join(name for kind, name in stack if kind == "ns")
        opens, closes = line.count("{"), line.count("}")
        named = re.match(r"^namespace\s+([\w:]+)\s*\{", text)
        if re.match(r"^namespace\s*\{", text):
            stack.append(("anon", ""))
            opens -= 1
        elif named:
            stack.append(("ns", named.group(1)))
            opens -= 1
        stack.extend([("brace", "")] * max(opens, 0))
        for _ in range(closes):
            if stack:
                stack.pop()
    return names


def main(trees):
    sources = collections.defaultdict(set)
    for tree in trees:
        folder = os.path.join(tree, "unity")
        if not os.path.isdir(folder):
            continue
        for batch in os.listdir(folder):
            target = re.sub(r"_\d+\.cpp$", "", batch)
            with open(os.path.join(folder, batch), encoding="utf-8") as text:
                sources[target].update(re.findall(r'#include "(.*)"', text.read()))
    found = []
    for target in sorted(sources):
        where = collections.defaultdict(list)
        for source in sorted(sources[target]):
            for name, scope in local_names(os.path.join(ROOT, source)).items():
                where[name].append((source, scope or "global"))
        for name, places in sorted(where.items()):
            if len({scope for _, scope in places}) > 1:
                found.append(f"{target}: '{name}' is file-local at different namespace levels: "
                             + ", ".join(f"{source} ({scope})" for source, scope in places))
    for line in found:
        print(line)
    if found:
        print("check_batch_names: rename one of each (a batch would let calls reach the other's)")
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
