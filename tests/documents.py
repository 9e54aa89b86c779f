"""The one reader of the project's documents for the tests: a section by its heading, and
the blocks of commands or text in it. README.md and CONTRIBUTING.md are Markdown, with
`## ` headings, bold words opening a paragraph as smaller headings, and fenced blocks;
the archive's guide is plain text, with underlined headings and blocks indented by four
spaces."""

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
UNDERLINE = re.compile(r"^(-+|=+)$")
INDENT = "    "
# The level of a bold paragraph heading: below every # heading.
BOLD = 99


class Document:
    def __init__(self, text, markdown=True):
        self.markdown = markdown
        self.lines = text.replace("\r\n", "\n").split("\n")

    @classmethod
    def read(cls, path):
        path = pathlib.Path(path)
        return cls(path.read_text(encoding="utf-8"), markdown=path.suffix == ".md")

    def text(self):
        return "\n".join(self.lines)

    def _headings(self):
        """(line number, level, title) of each heading, outside fenced blocks."""
        fenced = False
        blank_before = True
        for number, line in enumerate(self.lines):
            if self.markdown:
                if line.startswith("```"):
                    fenced = not fenced
                elif not fenced:
                    hashes = re.match(r"^(#+) (.*)$", line)
                    bold = re.match(r"^\*\*(.+?)\*\*", line)
                    if hashes:
                        yield number, len(hashes[1]), hashes[2]
                    elif bold and blank_before:
                        yield number, BOLD, bold[1]
            elif number + 1 < len(self.lines) and line.strip() and UNDERLINE.match(self.lines[number + 1]):
                yield number, 1, line
            blank_before = not line.strip()

    def section(self, heading):
        """The section under `heading`, to the next heading of its level or above; fails where none."""
        headings = list(self._headings())
        for index, (number, level, title) in enumerate(headings):
            if title == heading:
                end = next((later for later, other, _ in headings[index + 1:] if other <= level), len(self.lines))
                body = self.lines[number:end]
                if self.markdown:
                    # A bold heading's paragraph goes on after it on its line.
                    body[0] = body[0][len(f"**{heading}**"):] if level == BOLD else ""
                else:
                    body = body[2:]
                return Document("\n".join(body), self.markdown)
        raise LookupError(f"no section {heading!r} among {[title for _, _, title in headings]}")

    def blocks(self, kind="sh"):
        """Each block's lines: Markdown's fenced as `kind`, or the guide's indented ones, unindented."""
        blocks = []
        current = None
        for line in self.lines:
            if self.markdown:
                if current is None and line == f"```{kind}":
                    current = []
                elif current is not None and line.startswith("```"):
                    blocks.append(current)
                    current = None
                elif current is not None:
                    current.append(line)
            elif line.startswith(INDENT):
                current = (current or []) + [line.strip()]
            elif current is not None:
                blocks.append(current)
                current = None
        if current:
            blocks.append(current)
        return blocks

    def block(self, kind="sh"):
        """The first block; fails where there is none."""
        blocks = self.blocks(kind)
        if not blocks:
            raise LookupError(f"no {kind} block here")
        return blocks[0]

    def inline(self):
        """The text of each inline code span of a Markdown document, outside its fenced blocks."""
        prose, fenced = [], False
        for line in self.lines:
            fenced = fenced != line.startswith("```")
            if not fenced and not line.startswith("```"):
                prose.append(line)
        return [" ".join(span.split()) for span in re.findall(r"`([^`]+)`", "\n".join(prose))]

    def command(self, start):
        """The line of a shell block that begins with `start`; fails where none does."""
        lines = [line for block in self.blocks("sh") for line in block if line.startswith(start)]
        if not lines:
            raise LookupError(f"no shell line begins with {start!r}")
        return lines[0]


README = Document.read(ROOT / "README.md")
CONTRIBUTING = Document.read(ROOT / "CONTRIBUTING.md")
