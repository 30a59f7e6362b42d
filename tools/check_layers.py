#!/usr/bin/env python3
"""Checks the module layering of src/.

Each folder under src/ is one module that builds exactly one library named after
the folder (besides test artefacts, whose names say "test"). A module may use (link or include) only the modules listed before it
in LAYERS; the stand-in (winsim) lies under all of them. Exits 1 and names every
back edge it finds.
"""
import pathlib
import re
import sys

# Lowest first. Keep in step with the module table of the architecture page.
LAYERS = [
    "foundation", "files", "logging", "xml", "system", "net", "vsphere",
    "packages", "domain", "logic", "msiprops", "appdetect", "agentcore",
    "registration", "widgets", "wizard", "pages", "app",
]

LINK_RE = re.compile(r"target_link_libraries\(\s*(\S+)([^)]*)\)", re.S)
LIBRARY_RE = re.compile(r"add_library\(\s*(\S+)")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*[<"]([A-Za-z0-9_]+)/', re.M)


def main(root: pathlib.Path) -> int:
    src = root / "src"
    rank = {name: i for i, name in enumerate(LAYERS)}
    problems = []
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        module = folder.name
        if module not in rank:
            problems.append(f"src/{module}: not a known module (add it to LAYERS in the right place)")
            continue
        cmake = folder / "CMakeLists.txt"
        text = cmake.read_text() if cmake.exists() else ""
        # Targets named for tests (a library a test loads, say) are not layers.
        libraries = [name for name in LIBRARY_RE.findall(text) if "test" not in name]
        if libraries != [module]:
            problems.append(f"src/{module}/CMakeLists.txt: builds {libraries or 'no library'}, "
                            f"expected exactly one library '{module}'")
        for target, deps in LINK_RE.findall(text):
            for dep in re.split(r"\s+", deps.strip()):
                if dep in rank and rank[dep] >= rank[module] and not (target != module and dep == module):
                    problems.append(f"src/{module}/CMakeLists.txt: {target} links '{dep}', "
                                    f"which is not below '{module}'")
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cpp", ".hpp", ".inc"):
                continue
            for used in INCLUDE_RE.findall(path.read_text(errors="replace")):
                if used in rank and rank[used] > rank[module]:
                    problems.append(f"{path.relative_to(root)}: includes '{used}/', "
                                    f"which is above '{module}'")
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} layering problem(s)")
        return 1
    print(f"layering: {len(LAYERS)} layers, no back edge")
    return 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(__file__).resolve().parent.parent))
