#!/usr/bin/env bash
# Usage: check-format.sh CLANG-FORMAT, run from the top of the source tree. Fails when a C++
# source of the project differs from what CLANG-FORMAT makes of it.
set -euo pipefail
clang_format=$1
mapfile -t files < <(find core include src tests examples tools bench fuzz \
    \( -name '*.cpp' -o -name '*.hpp' \) -type f 2>/dev/null | LC_ALL=C sort)
"$clang_format" --dry-run --Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
