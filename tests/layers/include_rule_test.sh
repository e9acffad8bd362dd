#!/usr/bin/env bash
# scripts/check-layers.sh on a copy of the library's sources: it passes on
# them as they are, and refuses a file of src/ that includes a header of
# the tests, of the tool or of the sandbox, or one that goes up a layer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts"
cp "$root/scripts/check-layers.sh" "$work/scripts/"
cp -r "$root/src" "$root/include" "$root/protocols" "$work/"
cd "$work"
git init -q .
git add -A
bash scripts/check-layers.sh >/dev/null || { echo "the sources as they are were refused"; exit 1; }

cat >src/core/planted.cpp <<'CPP'
#include "core/text.h"
#include "test_platform.h"
#include "sandbox/child.h"
#include "ormix/commands.h"
#include "api/initialisation.h"
CPP
git add -A
if out="$(bash scripts/check-layers.sh 2>&1)"; then
    echo "planted includes were let through"
    exit 1
fi
status=0
for line in 2 3 4 5; do
    grep -q "^src/core/planted.cpp:$line:" <<<"$out" || { echo "line $line not refused: $out"; status=1; }
done
grep -q "^src/core/planted.cpp:1:" <<<"$out" && { echo "an include of its own layer was refused"; status=1; }
exit "$status"
