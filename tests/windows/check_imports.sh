#!/bin/sh
# Fails unless the Windows program imports only DLLs that every Windows
# installation has (no compiler runtime, no zlib or other library DLLs).
# Usage: check_imports.sh <program.exe>
set -eu
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
imports=$("$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
echo "imports of $1:" $imports
[ -n "$imports" ] || { echo "no import table found" >&2; exit 1; }
status=0
for dll in $imports; do
  case $dll in
    kernel32.dll | user32.dll | gdi32.dll | shell32.dll | advapi32.dll | msvcrt.dll | ole32.dll | \
      oleaut32.dll | ws2_32.dll | bcrypt.dll | ntdll.dll | shlwapi.dll | version.dll) ;;
    *) echo "unexpected import: $dll" >&2; status=1 ;;
  esac
done
exit $status
