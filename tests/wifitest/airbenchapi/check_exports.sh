#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with the AIRBENCH_API
# names of its header; prints the difference and fails when they differ.
set -euo pipefail
lib=$1 header=$2
want=$(grep -oE '^AIRBENCH_API [^(]*\(' "$header" | sed -E 's/.*[ *]([A-Za-z_0-9]+)\($/\1/' | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort)
if [ "$want" != "$have" ]; then
    diff <(echo "$want") <(echo "$have") || true
    exit 1
fi
echo "$(echo "$want" | wc -l) exports, nothing else"
