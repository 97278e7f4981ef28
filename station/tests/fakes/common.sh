# Shared by the fake programs: they answer --gtest_list_tests like a
# googletest program with the suite Fake and the cases named in $cases, and
# find the JSON result file given by --gtest_output=json:FILE.
json_file=
for arg in "$@"; do
  case $arg in
    --gtest_list_tests) listing=1 ;;
    --gtest_output=json:*) json_file=${arg#--gtest_output=json:} ;;
  esac
done
if [ "${listing:-0}" = 1 ]; then
  echo "Fake."
  for c in $cases; do echo "  $c"; done
  exit 0
fi
# A googletest JSON result with these cases, all passed.
write_json() {
  {
    printf '{"tests": %d, "failures": 0, "testsuites": [{"name": "Fake", "tests": %d, "testsuite": [' "$#" "$#"
    sep=
    for c in "$@"; do
      printf '%s{"name": "%s", "status": "RUN", "result": "COMPLETED", "time": "0s", "classname": "Fake"}' "$sep" "$c"
      sep=", "
    done
    printf ']}]}\n'
  } >"$json_file"
}
