"""What the Python tests share: the program catalogue, the arguments CMake
gives a test and unittest's main, checks that go on after a failure, and
bounded waits, the environment and the stop of child processes, and the
records read behind the station's back."""
from .args import PARSER, args, main  
from .checks import CheckedTestCase  
from .processes import child_env, stop, wait_for  
from .records import records_sql  

__all__ = ["PARSER", "args", "main", "CheckedTestCase", "child_env", "stop", "wait_for", "records_sql"]
