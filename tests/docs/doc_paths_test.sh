#!/usr/bin/env bash
# scripts/check-docs.sh on the documents as they are, and on a copy of the
# map that names a file and a folder that are gone: both must be refused,
# each on its own line, while a build directory and a "<name>" part stay
# allowed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
bash scripts/check-docs.sh >/dev/null || { bash scripts/check-docs.sh; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/docs" "$work/src/api"
cp scripts/check-docs.sh "$work/scripts/"
touch "$work/src/api/sessions.cpp" "$work/CONTRIBUTING.md"
cat >"$work/docs/architecture.md" <<'DOC'
Sessions live in `src/api/sessions.cpp`, under `src/<layer>/`; see [the guide](../CONTRIBUTING.md).
Built into `build-win/bin/`, never `build/lib/`.
Gone: `src/api/session_table.cpp`
```
`src/inside/a/code/block.cpp`
```
Gone too: `src/gone/` and [a link](missing.md#part).
DOC
cd "$work"
if out="$(bash scripts/check-docs.sh 2>&1)"; then
    echo "paths that are gone were let through: $out"
    exit 1
fi
status=0
for expected in "architecture.md:3: names \`src/api/session_table.cpp\`" \
    "architecture.md:7: names \`src/gone/\`" "architecture.md:7: names \`missing.md\`"; do
    grep -qF "$expected" <<<"$out" || { echo "not refused: $expected"; status=1; }
done
[[ "$(grep -c 'names' <<<"$out")" == 3 ]] || { echo "refused more than the three: $out"; status=1; }
exit "$status"
