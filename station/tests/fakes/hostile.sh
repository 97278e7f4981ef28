#!/bin/sh
# Prints what no export may carry as it is (control characters, bytes that
# are not UTF-8, a lone surrogate, U+FFFE, U+FFFF, XML's own marks) and fails
# its second case with a failure text that holds them too.
cases="One Two"
. "$(dirname "$0")/common.sh"
echo "[ RUN      ] Fake.One"
echo "[       OK ] Fake.One (0 ms)"
echo "[ RUN      ] Fake.Two"
printf 'out: \001\002\033[2J\177 \377\376 \355\240\200 \357\277\276 \357\277\277 ]]> <&>\n'
echo "hostile.cpp:7: Failure"
echo "[  FAILED  ] Fake.Two (0 ms)"
cat >"$json_file" <<'JSON'
{"tests": 2, "failures": 1, "testsuites": [{"name": "Fake", "tests": 2, "failures": 1, "testsuite": [
 {"name": "One", "status": "RUN", "result": "COMPLETED", "time": "0s", "classname": "Fake"},
 {"name": "Two", "status": "RUN", "result": "COMPLETED", "time": "0s", "classname": "Fake",
  "failures": [{"failure": "hostile.cpp:7\nExpected equality of these values:\n  read(\u0001\u001b[2J)\n    Which is: \"\ufffe\uffff\u0000\u000b]]><&>\"\n  \"ok\"", "type": ""}]}]}]}
JSON
exit 1
