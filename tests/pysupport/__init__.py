"""What the Python tests share: the program catalogue, the arguments CMake
gives a test and unittest's main, checks that go on after a failure, and
bounded waits, and the environment and the stop of child processes."""
from .args import PARSER, args, main  
from .checks import CheckedTestCase  
from .processes import child_env, stop, wait_for  

__all__ = ["PARSER", "args", "main", "CheckedTestCase", "child_env", "stop", "wait_for"]
