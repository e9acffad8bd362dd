#!/usr/bin/env bash
# Renders every manual page in man/ and fails on any warning groff gives
# (-ww: all warnings), so a page that would show broken never lands.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
for page in man/*.[0-9]; do
  out=$(groff -man -ww -z "$page" 2>&1 || true)
  if [ -n "$out" ]; then
    echo "$page:" >&2
    echo "$out" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "manual pages render without warnings"
exit $status
