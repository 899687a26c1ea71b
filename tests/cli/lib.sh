# SPDX-License-Identifier: Apache-2.0
# Helpers shared by the command-line scripts of this folder (console_test.sh,
# sigint_test.sh). Sourced, never run.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Keeps a report for the schema check after the tests (tests/check_json_schemas.py),
# when CTest names the folder.
keep_json() {
  if [ -n "${WW_JSON_SEEN:-}" ]; then
    mkdir -p "$WW_JSON_SEEN/report" && cp "$1" "$WW_JSON_SEEN/report/$2.json"
  fi
}
