#!/usr/bin/python3
"""Every relative link and picture of README.md and doc/*.md resolves: to a file or folder of the
tree, and, when it names an anchor, to a heading of that Markdown file (as GitHub makes anchors
from headings). The README stays a front page: at most 150 lines.

Usage: links_test.py SOURCE_DIR
"""

import glob
import os
import re
import sys

FRONT_PAGE_LINES = 150
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^()\s]*(?:\([^()\s]*\)[^()\s]*)*)(?:\s+\"[^\"]*\")?\)")
CODE_SPAN = re.compile(r"(`+).*?\1")


def prose_lines(path):
    """The lines outside fenced code blocks, with inline code removed, and their numbers."""
    fence = None
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            stripped = line.lstrip()
            opening = re.match(r"(`{3,}|~{3,})", stripped)
            if fence is None and opening:
                fence = opening.group(1)
                continue
            if fence is not None:
                if stripped.startswith(fence) and stripped.strip() == fence[0] * len(stripped.strip()):
                    fence = None
                continue
            yield number, CODE_SPAN.sub("", line.rstrip("\n"))


def anchors(path):
    """The anchors of a Markdown file's headings, as GitHub makes them."""
    seen = {}
    found = set()
    for _, line in prose_lines(path):
        heading = re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not heading:
            continue
        text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(1))  # a link's text
        slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def faults(source_dir):
    documents = [os.path.join(source_dir, "README.md")] + sorted(
        glob.glob(os.path.join(source_dir, "doc", "*.md")))
    found = []
    checked = 0
    for document in documents:
        name = os.path.relpath(document, source_dir)
        for number, line in prose_lines(document):
            for target in LINK.findall(line):
                if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):  # https:, mailto: and the like
                    continue
                checked += 1
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(document), path)) \
                    if path else document
                if not os.path.exists(resolved):
                    found.append(f"{name}:{number}: {target}: no such file")
                elif anchor and (not resolved.endswith(".md") or anchor not in anchors(resolved)):
                    found.append(f"{name}:{number}: {target}: no heading makes #{anchor}")
    with open(documents[0], encoding="utf-8") as readme:
        lines = sum(1 for _ in readme)
    if lines > FRONT_PAGE_LINES:
        found.append(f"README.md has {lines} lines, more than a front page's {FRONT_PAGE_LINES}")
    return found, checked


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: links_test.py SOURCE_DIR")
    found, checked = faults(sys.argv[1])
    for fault in found:
        print(fault)
    print(f"{checked} relative links checked, {len(found)} broken")
    return 1 if found or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
