#!/bin/sh
# Starts its first case and dies by SIGSEGV.
cases="One Two"
. "$(dirname "$0")/common.sh"
echo "[ RUN      ] Fake.One"
kill -SEGV $$
