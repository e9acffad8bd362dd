#!/usr/bin/env bash
# Fails when the maintainer's documents name a path of the repository that
# is not there, so that the map cannot rot without anyone noticing.
#
#   scripts/check-docs.sh [FILE...]   (default: docs/architecture.md CONTRIBUTING.md)
#
# A path is a backticked word outside code blocks that holds a "/" and only
# the characters of a file name (`src/api/`, `tools/ormix/<command>/`), and
# the target of a relative Markdown link. A "<name>" part stands for any one
# name; a trailing "/" asks for a directory. Build directories (`build/`,
# `build-win/`, ...) are made by the reader, not held by the repository, and
# are not looked for.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

(($# > 0)) || set -- docs/architecture.md CONTRIBUTING.md

# "line<TAB>path<TAB>base" for every path a document names; base is the
# directory the path is relative to.
named_paths() {
    awk -v doc="$1" '
        /^[ \t]*```/ { fenced = !fenced; next }
        fenced { next }
        {
            line = $0
            while (match(line, /`[^`]+`/)) {
                word = substr(line, RSTART + 1, RLENGTH - 2)
                line = substr(line, RSTART + RLENGTH)
                if (word ~ /\// && word ~ /^[A-Za-z0-9_.][A-Za-z0-9_.<>\/+-]*$/ &&
                    word !~ /^build(-[A-Za-z0-9_-]+)?\//)
                    print FNR "\t" word "\t."
            }
            line = $0
            while (match(line, /\]\([^)]+\)/)) {
                target = substr(line, RSTART + 2, RLENGTH - 3)
                line = substr(line, RSTART + RLENGTH)
                sub(/#.*/, "", target)
                if (target != "" && target !~ /^[a-z]+:/) {
                    base = doc; sub(/[^\/]*$/, "", base); if (base == "") base = "."
                    print FNR "\t" target "\t" base
                }
            }
        }' "$1"
}

status=0
for doc in "$@"; do
    if [[ ! -f "$doc" ]]; then
        echo "$doc: no such document" >&2
        status=1
        continue
    fi
    while IFS=$'\t' read -r line path base; do
        pattern="$base/$(sed -E 's/<[^>]+>/*/g' <<<"$path")"
        found=0
        for hit in $pattern; do
            if [[ "$path" == */ ]]; then
                [[ -d "$hit" ]] && found=1
            else
                [[ -e "$hit" ]] && found=1
            fi
            [[ "$found" == 1 ]] && break
        done
        if [[ "$found" == 0 ]]; then
            echo "$doc:$line: names \`$path\`, which is not in the repository" >&2
            status=1
        fi
    done < <(named_paths "$doc")
done
[[ "$status" == 0 ]] && echo "check-docs: every path the documents name is there"
exit "$status"
