"""What the Python tests share: the program catalogue, the arguments CMake
gives a test and unittest's main, checks that go on after a failure, and
bounded waits and child processes stopped by their pid."""
from .args import PARSER, args, main  
from .checks import CheckedTestCase  
from .processes import stop, wait_for  

__all__ = ["PARSER", "args", "main", "CheckedTestCase", "stop", "wait_for"]
