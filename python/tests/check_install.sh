#!/bin/sh
# Installs the package into a fresh virtual environment with no package index
# and runs a search on the simulated bench with it.
set -eu
python=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$python" -m venv --system-site-packages "$work/venv"
# A copy of the package folder beside the project's CMakeLists.txt, whose
# project() names the version: building leaves nothing in the source tree.
mkdir "$work/src"
cp -r "$source" "$work/src/python"
cp "$source/../CMakeLists.txt" "$work/src/"
"$work/venv/bin/pip" install --no-index --no-deps -q "$work/src/python"
version=$(sed -n 's/^project(omra VERSION \([0-9.]*\).*/\1/p' "$work/src/CMakeLists.txt")
cd "$work"
OMRA_EXPECTED_VERSION=$version "$work/venv/bin/python" - <<'PY'
import os
import omra
assert omra.__version__ == os.environ["OMRA_EXPECTED_VERSION"], omra.__version__
with omra.Bench() as bench:
    assert bench.search.status == 0, bench.search
print("installed omra", omra.__version__, "from", omra.__file__)
PY
