#!/bin/sh
# Installs the build into a fresh prefix, then builds a C host and a C++ host
# against the installed tree alone, once through find_package and once through
# pkg-config, and runs them on the simulated bench.
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libomra.so' | head -n 1)")
export OMRA_PLATFORM=sim LD_LIBRARY_PATH="$libdir"
cd "$work"

echo "== find_package"
cmake -S "$here" -B "$work/cmake-hosts" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-hosts" >/dev/null
"$work/cmake-hosts/c_host"
"$work/cmake-hosts/cpp_host"
"$work/cmake-hosts/measurement_host"
if [ -x "$work/cmake-hosts/bench_c_host" ]; then "$work/cmake-hosts/bench_c_host"; fi

echo "== pkg-config"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c11 -o pc_c_host "$here/c_host.c" $(pkg-config --cflags --libs omra omra-analysis)
c++ -std=c++20 -o pc_cpp_host "$here/cpp_host.cpp" $(pkg-config --cflags --libs omra-static)
c++ -std=c++20 -o pc_measurement_host "$here/measurement_host.cpp" \
  $(pkg-config --cflags --libs omra-measurement)
./pc_c_host
./pc_cpp_host
./pc_measurement_host
