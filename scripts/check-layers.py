#!/usr/bin/env python3
"""Fails when an #include runs upward between the source folders.

The floors (base, platform, desktop) carry the product and know nothing of it,
and audio capture knows nothing of the listening session built on it. Every
quoted or angled include under src/ is read; one that names a folder the
including folder may not reach is printed with its file and line.

Usage: check-layers.py [SOURCE_ROOT]   (the folder that holds src/; default: this repository)
"""

import os
import re
import sys
from pathlib import Path

PRODUCT = ("app", "auth", "ai", "db", "listening", "audio", "screen")

# Folder under src/ -> the folders under src/ its files may not include.
FORBIDDEN = {
    "base": PRODUCT,
    "platform": PRODUCT,
    "desktop": PRODUCT,
    "audio": ("listening",),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}


def included_folder(src: Path, including: Path, delimiter: str, name: str):
    """The folder under src/ that an include names, or None when it is outside src/."""
    beside = Path(os.path.normpath(including.parent / name))
    # A quoted name is looked for beside the including file first; a name that
    # starts with a dot can only mean that.
    if delimiter == '"' and (name.startswith(".") or beside.exists()):
        found = beside
    else:
        found = Path(os.path.normpath(src / name))
    relative = os.path.relpath(found, src)
    if relative.startswith(".."):
        return None
    return Path(relative).parts[0]


def arrows(root: Path):
    src = root / "src"
    for folder, forbidden in FORBIDDEN.items():
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), start=1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = included_folder(src, path, match.group(1), match.group(2))
                if target in forbidden and target != folder:
                    yield (f"{path.relative_to(root)}:{number}: includes {match.group(2)} "
                           f"({folder}/ may not include {target}/)")


def main(argv):
    root = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent
    if not (root / "src").is_dir():
        print(f"no src/ folder in {root}", file=sys.stderr)
        return 2
    found = list(arrows(root))
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) run upward", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
