#!/bin/sh
# The export tables of the Windows build, read with objdump:
#  - omra.dll exports exactly the names of its .def list, undecorated, and no
#    export without a name; it imports neither device library, which it loads
#    on first use, so it loads where they are missing;
#  - it imports the timer-resolution pair from winmm and the performance
#    counter its clock reads deadlines from;
#  - the stand-in device libraries export exactly the ordinals omra.dll takes
#    from them, without names; on x64 (no FTCSPI.dll, given as -) the
#    stand-in FTD2XX.dll exports exactly the names of its .def (the D2XX
#    functions, and the one a test reaches its emulator by).
# usage: check_export_table.sh OBJDUMP omra.dll omra.def FTCSPI.dll|- FTD2XX.dll [FTD2XX.def]
set -eu
objdump=$1 dll=$2 def=$3 ftcspi=$4 ftd2xx=$5 ftd2xx_def=${6:-}
failed=0

# Ordinals of the export address table, one a line, sorted.
ordinals() {
  "$objdump" -p "$1" | sed -n '/^Export Address Table --/,/^$/p' |
    sed -n 's/.*+base\[ *\([0-9]*\)\].*/\1/p' | sort -n
}
# Exported names, one a line, sorted.
names() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort
}
differ() {  # what expected actual
  if [ "$2" != "$3" ]; then
    echo "$1 differ" >&2
    echo "--- expected" >&2; echo "$2" >&2
    echo "--- actual" >&2; echo "$3" >&2
    failed=1
  fi
}

expected=$(grep -E '^omra[A-Za-z]+$' "$def" | sort)
differ "omra.dll's exported names" "$expected" "$(names "$dll")"
differ "omra.dll's number of exports" "$(echo "$expected" | wc -l)" "$(ordinals "$dll" | wc -l)"
imports=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z')
for lib in FTCSPI.DLL FTD2XX.DLL; do
  if echo "$imports" | grep -qx "$lib"; then
    echo "omra.dll imports $lib at load time" >&2
    failed=1
  fi
done

# Imported functions as LIBRARY:name, library upper-cased.
imported() {
  "$objdump" -p "$1" | awk '
    /^[[:space:]]*DLL Name:/ { lib = toupper($3); next }
    /^[[:space:]]*$/ { lib = ""; next }
    lib != "" && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ { print lib ":" $3 }'
}
functions=$(imported "$dll")
for wanted in WINMM.DLL:timeBeginPeriod WINMM.DLL:timeEndPeriod \
              KERNEL32.DLL:QueryPerformanceCounter KERNEL32.DLL:Sleep; do
  if ! echo "$functions" | grep -qx "$wanted"; then
    echo "omra.dll does not import $wanted" >&2
    failed=1
  fi
done

if [ "$ftcspi" = "-" ]; then
  differ "FTD2XX.dll's names" "$(grep -vE '^(LIBRARY|EXPORTS)' "$ftd2xx_def" | sort)" "$(names "$ftd2xx")"
  [ "$failed" -eq 0 ] || exit 1
  echo "$(echo "$expected" | wc -l) exports by name; the D2XX library by name; timer and counter imported"
  exit 0
fi
differ "FTCSPI.dll's ordinals" "$(printf '%s\n' 1 2 3 5 6 8 10 11 12 13)" "$(ordinals "$ftcspi")"
differ "FTD2XX.dll's ordinals" "$(printf '%s\n' 2 3 4 16 17 27 39 70 71)" "$(ordinals "$ftd2xx")"
differ "FTCSPI.dll's names" "" "$(names "$ftcspi")"
differ "FTD2XX.dll's names" "" "$(names "$ftd2xx")"

[ "$failed" -eq 0 ] || exit 1
echo "$(echo "$expected" | wc -l) exports by name; device libraries by ordinal only; timer and counter imported"
