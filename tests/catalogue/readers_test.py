"""The program catalogue's readers agree: CMake's lists (given by the
build), the shell helper's and the Python reader's, on the catalogue itself
and on catalogues of a test's own; each listed program has its source."""
import os
import subprocess
import tempfile
import unittest

import pysupport
from pysupport import catalogue

pysupport.PARSER.add_argument("--module-programs", help="CMake's TAVRIX_MODULE_PROGRAMS, comma-separated")
pysupport.PARSER.add_argument("--board-programs", help="CMake's TAVRIX_BOARD_PROGRAMS, comma-separated")

# (catalogue, module programs, board programs)
CASES = (
    ("a_acceptance a\n    S.T\nb_acceptance board\nc_acceptance c\n",
     ["a_acceptance", "c_acceptance"], ["b_acceptance"]),
    ("# a comment\nb_acceptance board\n", [], ["b_acceptance"]),
    ("a_acceptance a\n\n    S.T\n    S.U\n", ["a_acceptance"], []),
)


def shell_lists(root, catalogue_file=None):
    """module_programs, board_programs and all_programs of scripts/programs.sh."""
    point = 'programs_catalogue="$1"; ' if catalogue_file else ""
    script = ('source "%s/scripts/programs.sh"; %s'
              'module_programs; echo --; board_programs; echo --; all_programs'
              % (root, point))
    out = subprocess.run(["bash", "-c", script, "bash"] + ([catalogue_file] if catalogue_file else []),
                         capture_output=True, text=True, check=True, timeout=30).stdout
    return [part.split() for part in out.split("--\n")]


class Readers(unittest.TestCase):
    def test_cmake_shell_and_python_read_the_same_lists(self):
        args = pysupport.args()
        cmake_modules = args.module_programs.split(",")
        cmake_board = args.board_programs.split(",")
        self.assertEqual(catalogue.module_programs(), cmake_modules)
        self.assertEqual(catalogue.board_programs(), cmake_board)
        self.assertEqual(catalogue.all_programs(), cmake_modules + cmake_board)
        self.assertEqual(shell_lists(args.root), [cmake_modules, cmake_board, cmake_modules + cmake_board])
        self.assertIn("base_acceptance", cmake_board)

    def test_every_program_has_its_source(self):
        root = pysupport.args().root
        for program in catalogue.all_programs():
            self.assertTrue(os.path.isfile(os.path.join(root, "src", program + ".cpp")), program)

    def test_catalogues_of_our_own(self):
        root = pysupport.args().root
        for text, modules, board in CASES:
            with self.subTest(catalogue=text), tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
                f.write(text)
                f.flush()
                self.assertEqual(catalogue.module_programs(f.name), modules)
                self.assertEqual(catalogue.board_programs(f.name), board)
                self.assertEqual(shell_lists(root, f.name), [modules, board, modules + board])

    def test_a_program_line_without_its_kind_is_refused(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt") as f:
            f.write("a_acceptance a\nb_acceptance\n")
            f.flush()
            with self.assertRaisesRegex(ValueError, r":2: not a program's name and kind"):
                catalogue.all_programs(f.name)


if __name__ == "__main__":
    pysupport.main()
