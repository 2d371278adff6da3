#!/bin/sh
# Runs two builds of molpe the same way and compares what they gave: the
# text over the length both wrote, and the samples over the length both
# wrote from each run's first non-zero sample on.
# usage: compare.sh BEFORE_BINARY AFTER_BINARY [SECONDS]
# With KEEP set to a folder, the runs are left there.
set -eu
before=$1
after=$2
seconds=${3:-6}
here=$(cd "$(dirname "$0")" && pwd)
if [ -n "${KEEP:-}" ]; then
    work=$KEEP
    mkdir -p "$work"
else
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
fi
cc -shared -fPIC -O2 -o "$work/freeze_clock.so" "$here/freeze_clock.c" -ldl
python3 "$here/run_once.py" "$before" "$work/freeze_clock.so" "$work/before" "$seconds"
python3 "$here/run_once.py" "$after" "$work/freeze_clock.so" "$work/after" "$seconds"
python3 "$here/compare_runs.py" "$work/before" "$work/after"
