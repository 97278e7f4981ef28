#!/bin/sh
# Removes the folder its JSON result is to go to, as a station that took
# it for a dead one's would, then runs the real googletest program
# $FAKE_WRAPPED there.
for arg in "$@"; do
  case $arg in
    --gtest_output=json:*) json_file=${arg#--gtest_output=json:}; rm -rf "$(dirname "$json_file")" ;;
  esac
done
exec "$FAKE_WRAPPED" "$@"
