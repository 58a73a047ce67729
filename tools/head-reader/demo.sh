#!/usr/bin/env bash
# Usage: demo.sh TOOL SAMPLES-DIR
# Runs kelo-phr-inspect on every sample: as a table, then one of them as JSON. The malformed
# sample is expected to fail with exit status 1, after its error message.
set -uo pipefail
tool=$1 samples=$2
status=0
for sample in "$samples"/*.http; do
  name=$(basename "$sample")
  echo "\$ kelo-phr-inspect samples/$name"
  "$tool" "$sample"
  result=$?
  case "$name:$result" in
    malformed-*:1) echo "(exit status 1, as expected for a malformed head)" ;;
    malformed-*:*|*:[!0]*) echo "demo: unexpected exit status $result for $name" >&2; status=1 ;;
  esac
  echo
done
echo "\$ kelo-phr-inspect --json --arrive 64 --normalise samples/chunked-response.http"
"$tool" --json --arrive 64 --normalise "$samples/chunked-response.http" || status=1
exit $status
