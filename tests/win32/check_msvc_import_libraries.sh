#!/bin/sh
# The MSVC import libraries omra.lib and omra_analysis.lib:
#  - each holds, for every name of its DLL's .def, the symbol a caller of the
#    header links against and its __imp_ pointer (x86: __stdcall names of
#    omra.dll decorated with their argument size, and a leading underscore);
#  - a C host built by clang in MSVC mode and linked by lld-link against
#    them alone (and kernel32, made here the same way) runs on the stand-ins.
# usage: check_msvc_import_libraries.sh TESTS_DIR SOURCE_DIR omra.lib omra_analysis.lib x64|x86 BIN [EMULATOR]
set -eu
here=$1 source=$2 omra_lib=$3 analysis_lib=$4 arch=$5 bin=$6 emulator=${7:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

check_names() {  # library def prefix suffix-pattern
  have=$(llvm-nm "$1" 2>/dev/null | awk '{ print $NF }' | sort -u)
  for name in $(grep -E '^omra[A-Za-z]+$' "$2"); do
    for want in "$3$name$4" "__imp_$3$name$4"; do
      echo "$have" | grep -qE "^$want\$" || { echo "$1: no symbol $want" >&2; failed=1; }
    done
  done
}
if [ "$arch" = x86 ]; then
  check_names "$omra_lib" "$source/src/frame/omra.def" _ '@[0-9]+'
  check_names "$analysis_lib" "$source/src/analysis/omra_analysis.def" _ ''
else
  check_names "$omra_lib" "$source/src/frame/omra.def" '' ''
  check_names "$analysis_lib" "$source/src/analysis/omra_analysis.def" '' ''
fi

# kernel32's three functions the host takes, as an import library of its own.
if [ "$arch" = x64 ]; then
  target=x86_64-pc-windows-msvc machine=i386:x86-64 lld_machine=x64
  printf 'LIBRARY kernel32.dll\nEXPORTS\nGetStdHandle\nWriteFile\nExitProcess\n' > "$work/kernel32.def"
else
  target=i686-pc-windows-msvc machine=i386 lld_machine=x86
  printf 'LIBRARY kernel32.dll\nEXPORTS\nGetStdHandle@4\nWriteFile@20\nExitProcess@4\n' > "$work/kernel32.def"
fi
llvm-dlltool -m "$machine" -d "$work/kernel32.def" -k -l "$work/kernel32.lib"
clang --target="$target" -ffreestanding -fno-builtin -fno-stack-protector -O1 -DOMRA_HOST_LINKED \
  -I "$source/include" -c "$here/c_host.c" -o "$work/c_host.obj"
lld-link /nologo /nodefaultlib /subsystem:console /entry:hostEntry /machine:"$lld_machine" \
  "$work/c_host.obj" "$omra_lib" "$analysis_lib" "$work/kernel32.lib" /out:"$bin/msvc_host.exe"
out=$(cd "$bin" && $emulator ./msvc_host.exe | tr -d '\r') || { echo "$out" >&2; echo "msvc_host.exe failed" >&2; exit 1; }
echo "$out"
[ "$failed" -eq 0 ] || exit 1
echo "omra.lib and omra_analysis.lib: every export's symbols; a host linked by lld-link runs"
