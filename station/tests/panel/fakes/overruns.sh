#!/bin/sh
# A program that starts its one case and never finishes it in time: the
# plan's timeout (1 s in the tests) ends it.
cases="One"
. "$(dirname "$0")/../../fakes/common.sh"
echo "[ RUN      ] Fake.One"
exec sleep 30
