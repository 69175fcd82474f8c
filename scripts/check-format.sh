#!/usr/bin/env bash
# Checks that the C++ sources under version control are formatted as the
# committed .clang-format says; lists each file that is not, and fails then.
# Changes no file: `clang-format -i FILE` formats one.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- include src tools tests bench examples vellum \
    | grep -E '\.(cpp|h)$')
clang-format --version
clang-format --dry-run --Werror "${files[@]}"
echo "format: ${#files[@]} files checked"
