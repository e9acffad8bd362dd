#!/usr/bin/env bash
# Fails on an include that goes up the layers of the library:
#   api -> config / protocol / trace / wire -> tree -> core -> platform
# (trace/ holds the outputs: the trace file and the call log; wire/ what the
# library in client mode and the service say to each other.)
# A file of src/ includes headers of its own layer or below (and the public
# headers of include/); a protocol library (protocols/) includes its own
# files and include/ alone. Nothing in src/ includes a header of tests/,
# tools/ or sandbox/: every header a file of src/ names is one of src/ or
# include/, so that src/ holds what ships and builds whole by itself.
# tools/, sandbox/, tests/, bench/ and fuzz/ stand above the library and may
# include any layer. Outside src/tree/, no file of src/ names a tree's
# cursor.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

rank() {
    case "$1" in
        api) echo 5 ;;
        config | protocol | trace | wire) echo 4 ;;
        tree) echo 3 ;;
        core) echo 2 ;;
        platform) echo 1 ;;
        *) echo 0 ;;
    esac
}

# "line:header" for every #include "header" of a file.
quoted_includes() {
    awk '/^[ \t]*#[ \t]*include[ \t]*"/ {
        header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header); print FNR ":" header
    }' "$1"
}

status=0
while IFS= read -r file; do
    layer="${file#src/}"
    layer="${layer%%/*}"
    own="$(rank "$layer")"
    [[ "$own" == 0 ]] && continue
    while IFS=: read -r line header; do
        target="${header%%/*}"
        if [[ "$target" == "$header" ]]; then
            # A header without a folder: one of include/.
            [[ -f "include/$header" ]] && continue
            echo "$file:$line: includes \"$header\", which is no header of include/" >&2
            status=1
            continue
        fi
        if [[ ! -f "src/$header" ]]; then
            echo "$file:$line: includes \"$header\", which is no header of src/ (tests, tools and the sandbox do not ship)" >&2
            status=1
            continue
        fi
        up="$(rank "$target")"
        if [[ "$up" == 0 || "$up" -gt "$own" ]]; then
            echo "$file:$line: $layer includes \"$header\" from above its layer" >&2
            status=1
        fi
    done < <(quoted_includes "$file")
done < <(git ls-files 'src/*.cpp' 'src/*.h')

while IFS= read -r file; do
    dir="$(dirname "$file")"
    while IFS=: read -r line header; do
        [[ -f "$dir/$header" || -f "include/$header" ]] && continue
        echo "$file:$line: a protocol library includes \"$header\", outside include/ and its own files" >&2
        status=1
    done < <(quoted_includes "$file")
done < <(git ls-files 'protocols/*.cpp' 'protocols/*.h' 'protocols/*.c')

# The trees' cursors move in the tree layer alone: no other file of src/
# names one, and a position is read through what the tree layer hands back.
while IFS= read -r hit; do
    echo "$hit: a tree's cursor named outside src/tree/" >&2
    status=1
done < <(git grep -nE '(ConfigTree|SessionTree)\.(current|[a-z]+Cursor)\b' -- 'src/*' ':!src/tree/*' || true)

[[ "$status" == 0 ]] && echo "check-layers: every include looks down, cursors stay in the tree layer"
exit "$status"
