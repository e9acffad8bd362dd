#!/usr/bin/env bash
# Checks that a built library exports exactly the ten functions of
# include/ormix.h: on Linux by name (nm -D), on Windows by name and ordinal
# (objdump -p), the ordinals being those the header gives each function.
#
#   scripts/check-exports.sh FILE...   (libORMIXW64.so* or ORMIXW64.dll)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
(($# > 0)) || { echo "usage: check-exports.sh FILE..." >&2; exit 2; }

# "ordinal name" per function, from the header's comments that start
# "/* Ordinal N" before each function.
expected="$(awk '
    match($0, /^\/\* Ordinal [0-9]+/) { split(substr($0, RSTART, RLENGTH), w, " "); ordinal = w[3] }
    /^ORMIX_API / && ordinal != "" {
        name = $0; sub(/\(.*/, "", name); sub(/.* /, "", name)
        print ordinal, name; ordinal = ""
    }' "$root/include/ormix.h")"
[[ "$(wc -l <<<"$expected")" == 10 ]] || { echo "check-exports: ormix.h does not list ten ordinals" >&2; exit 1; }
names="$(cut -d' ' -f2 <<<"$expected" | sort)"

status=0
for file in "$@"; do
    case "$file" in
        *.dll)
            dump="$(x86_64-w64-mingw32-objdump -p "$file")"
            base="$(sed -n 's/.*Ordinal Base \([0-9]*\).*/\1/p' <<<"$dump")"
            got="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
                   sed -n "s/^[[:space:]]*\[ *\([0-9]*\)\] \(.*\)/\1 \2/p" |
                   awk -v base="$base" '{ print $1 + base, $2 }' | sort -n)"
            want="$(sort -n <<<"$expected")"
            ;;
        *)
            # Every defined dynamic symbol, with its type: all ten are functions.
            got="$(nm -D --defined-only "$file" | awk '{ print $2, $3 }' | sort -k2)"
            want="$(sed 's/^/T /' <<<"$names")"
            ;;
    esac
    if [[ "$got" != "$want" ]]; then
        echo "check-exports: $file does not export exactly the ten functions:" >&2
        diff <(echo "$want") <(echo "$got") >&2 || true
        status=1
    else
        echo "check-exports: $file: the ten functions$([[ "$file" == *.dll ]] && echo ", ordinals 1 to 10")"
    fi
done
exit "$status"
