#!/usr/bin/env python3
"""The README and the pages of doc/ hold together: every relative link
resolves (the file is in the tree; an #anchor names a heading of its target,
as GitHub makes the anchor), and every script the README's commands run is
in the tree and can be run as the command runs it. The code's comments point
into the pages too: every doc/PAGE.md they name is there, and a heading they
name with it (doc/PAGE.md#anchor, doc/PAGE.md, "Heading", the README's
"Heading") is a heading of that page.

    PYTHONPATH=tests python3 tests/docs/links_test.py [--root SOURCE_TREE]
"""
import os
import re
import unittest

import pysupport

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
# [text](target "title") and ![alt](target); the target ends at a blank or ')'.
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
# Code blocks that hold commands: indented, or fenced without a language or
# with a shell's.
COMMAND_BLOCKS = {"indented", "", "sh", "bash", "shell", "console"}
# What runs a script given to it as its first argument.
INTERPRETERS = {"bash", "sh", "python3"}


def markdown_files(root):
    pages = [os.path.join(root, "README.md")]
    doc = os.path.join(root, "doc")
    pages += sorted(os.path.join(doc, name) for name in os.listdir(doc) if name.endswith(".md"))
    return pages


def split_code(lines):
    """Yields (line number, line, code): code is None outside code, else the
    block's language: a fenced block's info string ("" without one), "indented"
    for an indented block (four blanks after a blank line or more code)."""
    fence = None
    previous_blank = True
    previous_code = False
    for number, line in enumerate(lines, 1):
        match = FENCE.match(line)
        if match:
            fence = line[match.end():].strip() if fence is None else None
            yield number, line, "fence"
            previous_blank, previous_code = False, False
            continue
        blank = not line.strip()
        indented = line.startswith("    ") and not blank
        if fence is not None:
            code = fence
        elif indented and (previous_blank or previous_code):
            code = "indented"
        else:
            code = None
        yield number, line, code
        if not blank:
            previous_code = code is not None
        previous_blank = blank


def github_slug(heading):
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.replace("*", "")
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    seen = {}
    result = set()
    with open(path, encoding="utf-8") as f:
        for _, line, code in split_code(f.read().splitlines()):
            match = None if code is not None else HEADING.match(line)
            if not match:
                continue
            slug = github_slug(match.group(2))
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            result.add(slug if count == 0 else "%s-%d" % (slug, count))
    return result


def links(path):
    """(line number, target) of every link outside code."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line, code in split_code(lines):
        if code is not None:
            continue
        text = CODE_SPAN.sub("", line)
        for match in INLINE_LINK.finditer(text):
            yield number, match.group(1)
        match = REFERENCE.match(text)
        if match:
            yield number, match.group(1)


def broken_links(root, path):
    """One message per link of path that does not resolve."""
    problems = []
    here = os.path.dirname(path)
    shown = os.path.relpath(path, root)
    for number, target in links(path):
        if not target:
            problems.append("%s:%d: empty link" % (shown, number))
            continue
        if SCHEME.match(target) or target.startswith("//"):
            continue  # not relative
        file_part, _, anchor = target.partition("#")
        resolved = os.path.normpath(os.path.join(here, file_part)) if file_part else path
        where = "%s:%d: %s" % (shown, number, target)
        if os.path.commonpath([resolved, root]) != root:
            problems.append("%s: leaves the source tree" % where)
        elif not os.path.exists(resolved):
            problems.append("%s: no such file %s" % (where, os.path.relpath(resolved, root)))
        elif anchor:
            if not resolved.endswith(".md") or os.path.isdir(resolved):
                problems.append("%s: an anchor into a file that is not a page" % where)
            elif anchor not in anchors(resolved):
                problems.append("%s: no heading with the anchor #%s" % (where, anchor))
    return problems


def commands(path):
    """(line number, words) of every command line in the code blocks of path
    that hold commands (a picture is a fenced block marked `text`)."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for number, line, code in split_code(lines):
        words = line.split("#")[0].split() if code in COMMAND_BLOCKS else []
        if words:
            yield number, words


def unrunnable_scripts(root, path):
    """One message per script a command of path runs that the tree lacks, or
    that it starts directly while it is not executable."""
    problems = []
    shown = os.path.relpath(path, root)
    for number, words in commands(path):
        # Settings before the command (NAME=value) are not the command.
        while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
            words = words[1:]
        if not words or words[0] in ("$", ">"):
            continue
        if words[0] in INTERPRETERS and len(words) > 1 and not words[1].startswith("-"):
            script, direct = words[1], False
        elif "/" in words[0] and not words[0].startswith("/"):
            script, direct = words[0], True
        else:
            continue
        top = os.path.normpath(script).split(os.sep)[0]
        if not os.path.isdir(os.path.join(root, top)) or top.startswith("build"):
            continue  # a build's product or a path on the target, not the tree's
        full = os.path.join(root, script)
        where = "%s:%d: %s" % (shown, number, " ".join(words))
        if not os.path.isfile(full):
            problems.append("%s: no such script %s" % (where, script))
        elif direct and not os.access(full, os.X_OK):
            problems.append("%s: %s is not executable" % (where, script))
    return problems


# The tree's own sources whose comments may point into the pages; the
# builds, the installed packages and this test's own examples are not.
SOURCE_SUFFIXES = (".cpp", ".h", ".py", ".sh", ".cmake", ".js", ".css", ".toml", ".in", ".sql")
SKIPPED_FOLDERS = {".git", "node_modules", "__pycache__"}
COMMENT_LEADER = re.compile(r"^\s*(//+|#+|/?\*+/?|--)?\s?")
# doc/PAGE.md, doc/PAGE.md#anchor, doc/PAGE.md, "Heading" (or ("Heading")),
# and the README's "Heading".
PAGE_POINTER = re.compile(r"(?<![\w/.])(doc/[A-Za-z0-9_.-]+\.md)(#[\w-]+)?(?:,?\s+\(?\"([^\"]+)\")?")
README_POINTER = re.compile(r"\bthe README's \"([^\"]+)\"")


def source_files(root):
    for folder, folders, names in os.walk(root):
        folders[:] = sorted(name for name in folders
                            if name not in SKIPPED_FOLDERS and not name.startswith("build"))
        if os.path.relpath(folder, root) == os.path.join("tests", "docs"):
            continue
        for name in sorted(names):
            if name.endswith(SOURCE_SUFFIXES) or name == "CMakeLists.txt":
                yield os.path.join(folder, name)


def comment_text(text):
    """The file's lines without their comment leaders, joined by blanks, so
    that a pointer whose heading runs on to the next comment line is whole."""
    return " ".join(COMMENT_LEADER.sub("", line, count=1) for line in text.splitlines())


def stale_pointers(root, path):
    """One message per pointer of path's comments to a page or a heading that
    the tree does not have."""
    try:
        with open(path, encoding="utf-8") as f:
            text = comment_text(f.read())
    except UnicodeDecodeError:
        return []
    shown = os.path.relpath(path, root)
    problems = []
    pointers = [(m.group(1), (m.group(2) or "")[1:], m.group(3)) for m in PAGE_POINTER.finditer(text)]
    pointers += [("README.md", "", m.group(1)) for m in README_POINTER.finditer(text)]
    for page, anchor, heading in pointers:
        full = os.path.join(root, page)
        where = "%s: %s" % (shown, page)
        if not os.path.isfile(full):
            problems.append("%s: no such page" % where)
            continue
        known = anchors(full)
        if anchor and anchor not in known:
            problems.append("%s#%s: no heading with that anchor" % (where, anchor))
        if heading and github_slug(" ".join(heading.split())) not in known:
            problems.append('%s: no heading "%s"' % (where, " ".join(heading.split())))
    return problems


class DocumentationLinks(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        problems = []
        for page in markdown_files(ROOT):
            problems += broken_links(ROOT, page)
        self.assertEqual(problems, [], "\n" + "\n".join(problems))

    def test_the_readme_commands_run_scripts_of_the_tree(self):
        readme = os.path.join(ROOT, "README.md")
        problems = unrunnable_scripts(ROOT, readme)
        self.assertEqual(problems, [], "\n" + "\n".join(problems))
        self.assertIn(["bash", "scripts/test.sh"], [words for _, words in commands(readme)])

    def test_the_codes_pointers_into_the_pages_resolve(self):
        problems = []
        for path in source_files(ROOT):
            problems += stale_pointers(ROOT, path)
        self.assertEqual(problems, [], "\n" + "\n".join(problems))

    def test_the_pages_commands_run_scripts_of_the_tree(self):
        problems = []
        for page in markdown_files(ROOT)[1:]:
            problems += unrunnable_scripts(ROOT, page)
        self.assertEqual(problems, [], "\n" + "\n".join(problems))


class Checker(unittest.TestCase):
    """The checks themselves, on small pages of their own."""

    def setUp(self):
        import tempfile
        self.tree = tempfile.TemporaryDirectory()
        self.addCleanup(self.tree.cleanup)
        self.root = self.tree.name
        os.mkdir(os.path.join(self.root, "doc"))
        os.mkdir(os.path.join(self.root, "scripts"))
        self.write("doc/page.md", "# A page\n\n## The `serve` command: safety\n\n## Twice\n\n## Twice\n")
        self.write("scripts/run.sh", "#!/bin/sh\n")
        os.chmod(os.path.join(self.root, "scripts/run.sh"), 0o755)
        self.write("scripts/plain.sh", "#!/bin/sh\n")

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as f:
            f.write(text)

    def problems_of(self, readme):
        self.write("README.md", readme)
        path = os.path.join(self.root, "README.md")
        return broken_links(self.root, path) + unrunnable_scripts(self.root, path)

    def test_links_that_resolve(self):
        for readme in ("[p](doc/page.md)",
                       "see [p](doc/page.md#the-serve-command-safety).",
                       "[p](doc/page.md#twice-1) and [q](#top)\n\n# Top\n",
                       "![picture](doc/page.md)",
                       "[web](https://example.com/missing)",
                       "`[not a link](nowhere.md)`",
                       "text\n\n    [code](nowhere.md)\n",
                       "```\n[code](nowhere.md)\n```\n",
                       "```text\nsrc/ a picture, not a command\n```\n",
                       "[ref]: doc/page.md\n",
                       "    bash scripts/plain.sh\n    scripts/run.sh --x\n    build-simulated/src/x\n"):
            with self.subTest(readme=readme):
                self.assertEqual(self.problems_of(readme), [])

    def test_links_that_do_not(self):
        for readme, expected in (("[p](doc/gone.md)", "no such file doc/gone.md"),
                                 ("[p](doc/page.md#nothing)", "no heading with the anchor #nothing"),
                                 ("[p](doc/page.md#twice-2)", "no heading"),
                                 ("[p](#here)", "no heading"),
                                 ("![picture](panel.png)", "no such file panel.png"),
                                 ("[p](../outside.md)", "leaves the source tree"),
                                 ("  - a list [p](doc/Page.md)", "no such file"),
                                 ("[ref]: doc/gone.md\n", "no such file"),
                                 ("    bash scripts/gone.sh\n", "no such script scripts/gone.sh"),
                                 ("    X=1 scripts/plain.sh\n", "is not executable"),
                                 ("```sh\nbash scripts/gone.sh\n```\n", "no such script")):
            with self.subTest(readme=readme):
                problems = self.problems_of(readme)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(expected, problems[0])

    def test_pointers_from_comments(self):
        self.write("README.md", "# Front\n\n## Fault scenarios\n")
        self.write("code.h", "")
        path = os.path.join(self.root, "code.h")
        for source, expected in (("// see doc/page.md.\n", None),
                                 ("// see doc/page.md#twice-1\n", None),
                                 ('// (see doc/page.md, "The `serve`\n// command: safety").\n', None),
                                 ("# the README's \"Fault scenarios\"\n", None),
                                 ("// see doc/gone.md\n", "no such page"),
                                 ("// see doc/page.md#nothing\n", "no heading with that anchor"),
                                 ('// see doc/page.md, "Figures kept\n// per day"\n', 'no heading "Figures kept per day"'),
                                 ("// the README's \"Scenarios\"\n", 'no heading "Scenarios"')):
            with self.subTest(source=source):
                self.write("code.h", source)
                problems = stale_pointers(self.root, path)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(expected, problems[0])

    def test_slugs_as_github_makes_them(self):
        for heading, slug in (("Two commands", "two-commands"),
                              ("base_acceptance: the base-board checks", "base_acceptance-the-base-board-checks"),
                              ("The `serve` command", "the-serve-command"),
                              ("Tests, armhf", "tests-armhf"),
                              ("The maker's library as a drop-in", "the-makers-library-as-a-drop-in")):
            with self.subTest(heading=heading):
                self.assertEqual(github_slug(heading), slug)


if __name__ == "__main__":
    ROOT = pysupport.args().root or ROOT
    pysupport.main()
