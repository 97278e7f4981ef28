"""The acceptance programs of the catalogue (config/programs.txt): a
program's line starts at the left margin with its name and module kind, its
test cases are indented. The kind "board" is the base board's program, which
calls no module."""
import os

CATALOGUE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "config", "programs.txt")
BOARD = "board"


def _entries(path):
    """(name, kind) of every program, in the file's order."""
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line[:1].isalpha():
                continue
            words = line.split()
            if len(words) != 2:
                raise ValueError("%s:%d: not a program's name and kind: %r" % (path, number, line))
            entries.append((words[0], words[1]))
    return entries


def module_programs(path=CATALOGUE):
    return [name for name, kind in _entries(path) if kind != BOARD]


def board_programs(path=CATALOGUE):
    return [name for name, kind in _entries(path) if kind == BOARD]


def all_programs(path=CATALOGUE):
    """The module programs, then the base board's."""
    return module_programs(path) + board_programs(path)
