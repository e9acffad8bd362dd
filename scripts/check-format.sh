#!/usr/bin/env bash
# Fails when a C or C++ source of the repository differs from what
# clang-format makes of it with the project's .clang-format; prints where.
#   bash scripts/check-format.sh        check
#   bash scripts/check-format.sh --fix  rewrite the files in place
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [[ "${1:-}" == "--fix" ]]; then
    clang-format -i "${files[@]}"
    exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "check-format: sources differ from .clang-format (bash scripts/check-format.sh --fix)" >&2
    exit 1
fi
echo "check-format: ${#files[@]} sources as .clang-format has them"
