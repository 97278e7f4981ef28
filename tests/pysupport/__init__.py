"""What the Python tests share: the program catalogue, the arguments CMake
gives a test and unittest's main, checks that go on after a failure, and
bounded waits, the environment and the stop of child processes, the
records read behind the station's back, the panel's event stream, and
`serve` run in the background."""
from .args import PARSER, args, main  
from .checks import CheckedTestCase  
from .events import event_stream  
from .processes import child_env, stop, wait_for  
from .records import records_sql  
from .serving import serve_on_loopback  

__all__ = ["PARSER", "args", "main", "CheckedTestCase", "event_stream", "child_env", "stop", "wait_for", "records_sql", "serve_on_loopback"]
