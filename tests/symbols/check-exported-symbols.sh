#!/usr/bin/env bash
# Usage: check-exported-symbols.sh LIBRARY SONAME EXPECTED-LIST
# Fails when the library's soname differs from SONAME, or its defined dynamic symbols
# (demangled, sorted) differ from the list in EXPECTED-LIST (one symbol a line; lines starting
# with # are comments).
set -euo pipefail
library=$1 soname=$2 expected=$3

found_soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
if [ "$found_soname" != "$soname" ]; then
  echo "soname of $library: expected $soname, found ${found_soname:-none}" >&2
  exit 1
fi

actual=$(nm -D --defined-only "$library" | awk 'NF >= 3 { $1 = ""; $2 = ""; sub(/^  /, ""); print }' \
         | c++filt | LC_ALL=C sort -u)
wanted=$(grep -v -e '^#' -e '^[[:space:]]*$' "$expected" | LC_ALL=C sort -u)
if [ "$actual" != "$wanted" ]; then
  echo "exported symbols of $library differ from $expected (< expected, > exported):" >&2
  diff <(printf '%s\n' "$wanted") <(printf '%s\n' "$actual") >&2 || true
  exit 1
fi
echo "$library: soname $soname, $(printf '%s\n' "$actual" | wc -l) symbols as expected"
