#!/usr/bin/env python3
"""Every link and picture in the README and in docs/ resolves: a relative link to a file in the
repository, and a link to a heading (#anchor) to a heading that the file has, as GitHub makes
anchors of headings. Links to the web are not fetched. Usage: check-links.py [FILE.md...]"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^(```|~~~)")


def prose(path):
    """The lines of a Markdown file outside code blocks (fenced or indented)."""
    inside = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside and not line.startswith("    "):
            yield line


def anchors(path):
    """The anchors GitHub gives the headings of a Markdown file."""
    seen = {}
    for line in prose(path):
        heading = re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        text = re.sub(r"[`*_]|\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1)).lower()
        slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        yield slug if count == 0 else f"{slug}-{count}"


def broken(path):
    for line in prose(path):
        for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue
            file, _, anchor = target.partition("#")
            linked = (path.parent / file).resolve() if file else path
            if not linked.exists():
                yield f"{path.relative_to(ROOT)}: {target}: no such file"
            elif anchor and linked.suffix == ".md" and anchor not in set(anchors(linked)):
                yield f"{path.relative_to(ROOT)}: {target}: no such heading"


def main(arguments):
    files = [pathlib.Path(a).resolve() for a in arguments]
    files = files or [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
    problems = [problem for path in files for problem in broken(path)]
    for problem in problems:
        print(f"check-links: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
