#!/bin/sh
# Installs the package into a fresh virtual environment with no package index
# and runs a search on the simulated bench with it.
set -eu
python=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$python" -m venv --system-site-packages "$work/venv"
# A copy of the package folder: building leaves nothing in the source tree.
cp -r "$source" "$work/src"
"$work/venv/bin/pip" install --no-index --no-deps -q "$work/src"
cd "$work"
"$work/venv/bin/python" - <<'PY'
import omra
with omra.Bench() as bench:
    assert bench.search.status == 0, bench.search
print("installed omra", omra.__version__, "from", omra.__file__)
PY
