#!/usr/bin/env bash
# Runs pytest (Debian's, which has the package's test tools) with every file it writes in a
# temporary folder of its own, removed afterwards: no cache, no bytecode in the source tree.
#   run-pytest.sh PYTEST [PYTEST_ARGS...]
set -euo pipefail
pytest=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
PYTHONDONTWRITEBYTECODE=1 "$pytest" -p no:cacheprovider --basetemp="$work/tmp" "$@" || status=$?
exit "$status"
