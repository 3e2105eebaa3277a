#!/bin/sh
# The shared library exports exactly the names its .def file lists.
set -eu
lib=$1
def=$2
expected=$(grep -E '^omra[A-Za-z]+$' "$def" | sort)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtDdBbRrVvWwi]$/ {print $3}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exports differ from $def" >&2
  echo "--- expected" >&2; echo "$expected" >&2
  echo "--- actual" >&2; echo "$actual" >&2
  exit 1
fi
echo "$(echo "$actual" | wc -l) exports, as listed"
