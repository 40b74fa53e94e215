#!/usr/bin/env bash
# The Windows DLLs' tables, read with the mingw objdump: Wardlen.dll exports
# exactly the ten functions by their plain names (on 32-bit each backed by a
# stdcall function of the right argument size), Reader.dll its ten driver
# functions, and every module imports nothing but Windows' own DLLs;
# Kestavel.exe and the Qt and runtime DLLs beside it import only Windows'
# own DLLs and one another.
# Usage: check_exports.sh BUILD_WIN32 BUILD_WIN64
set -euo pipefail
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

exports_of() { "$1" -p "$2" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort; }
imports_of() { "$1" -p "$2" | sed -n 's/^\s*DLL Name: //p' | tr '[:lower:]' '[:upper:]' | sort -u; }

wardlen_sizes="AddKey:36 ChangeLogUser:4 CheckOut:8 DupKey:36 EndSession:0 EraseKeyCard:8 NewKey:36 ReadKeyCard:36 StartSession:12 StartSession_v2:16"
reader_names="EraseKey EraseKeyNotInit IssueKey ReadKey SetHotelId SetInitKey SetKeySection SetLockVersion SetMode SetSwitchInitKey"
allowed_imports="KERNEL32.DLL MSVCRT.DLL ODBC32.DLL USER32.DLL ADVAPI32.DLL"
windows_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

for arch in 32:$1:i686 64:$2:x86_64; do
    bits=${arch%%:*} rest=${arch#*:}; dir=${rest%%:*}; objdump=${rest##*:}-w64-mingw32-objdump
    bin=$dir/bin
    expected=$(for e in $wardlen_sizes; do echo "${e%%:*}"; done | sort)
    [ "$(exports_of "$objdump" "$bin/Wardlen.dll")" = "$expected" ] ||
        fail "$bits-bit Wardlen.dll exports: $(exports_of "$objdump" "$bin/Wardlen.dll" | tr '\n' ' ')"
    [ "$(exports_of "$objdump" "$bin/simulated-reader/Reader.dll")" = "$(tr ' ' '\n' <<<"$reader_names" | sort)" ] ||
        fail "$bits-bit Reader.dll exports: $(exports_of "$objdump" "$bin/simulated-reader/Reader.dll" | tr '\n' ' ')"
    # The simulated driver must never be shipped beside the library by accident.
    [ ! -e "$bin/Reader.dll" ] || fail "$bits-bit: a simulated Reader.dll lies beside Wardlen.dll"
    if [ "$bits" = 32 ]; then
        symbols=$("$objdump" -t "$bin/Wardlen.dll")
        for e in $wardlen_sizes; do
            grep -q " _${e%%:*}@${e##*:}\$" <<<"$symbols" || fail "32-bit Wardlen.dll: no stdcall _${e%%:*}@${e##*:}"
        done
    fi
    for module in Wardlen.dll simulated-reader/Reader.dll wardlen-pms.exe; do
        for dll in $(imports_of "$objdump" "$bin/$module"); do
            grep -qw "$dll" <<<"$allowed_imports" || fail "$bits-bit $module imports $dll"
        done
    done
    wardlen_imports=$(imports_of "$objdump" "$bin/Wardlen.dll")
    if grep -q '^READER.DLL$' <<<"$wardlen_imports"; then
        fail "$bits-bit Wardlen.dll links Reader.dll at load time instead of loading it from its folder"
    fi
    [ -f "$bin/Wardlen.ini" ] || fail "$bits-bit: no Wardlen.ini beside the DLL"

    # Kestavel.exe and what ships beside it import only Windows' own DLLs
    # (those Wine provides too) and one another, and never a Reader.dll.
    [ -f "$bin/Kestavel.exe" ] || fail "$bits-bit: no Kestavel.exe"
    [ -f "$bin/Option.ini" ] || fail "$bits-bit: no Option.ini beside Kestavel.exe"
    for module in Kestavel.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
                  styles/qwindowsvistastyle.dll libstdc++-6.dll libwinpthread-1.dll; do
        [ -f "$bin/$module" ] || { fail "$bits-bit: $module is missing"; continue; }
        for dll in $(imports_of "$objdump" "$bin/$module"); do
            [ "$dll" = READER.DLL ] && fail "$bits-bit $module links Reader.dll"
            shipped=$(find "$bin" -maxdepth 1 -iname "$dll" | head -1)
            # API-MS-WIN-*: Windows' API sets, resolved by its loader to its own DLLs.
            [ -n "$shipped" ] || [ -e "$windows_dlls/${dll,,}" ] || [[ $dll == API-MS-WIN-* ]] ||
                fail "$bits-bit $module imports $dll, neither Windows' own nor shipped beside it"
        done
    done

    # Before anything is loaded by a bare name, the programs take the
    # working folder and PATH out of the DLL search (the shortcuts and a
    # service start in folders users may write).
    for module in Kestavel.exe Kestavel.com; do
        grep -qw SetDefaultDllDirectories <<<"$("$objdump" -p "$bin/$module")" ||
            fail "$bits-bit $module does not restrict where DLLs are searched (SetDefaultDllDirectories)"
    done
done
if [ "$failures" -ne 0 ]; then echo "export tables: $failures failed"; exit 1; fi
echo "export and import tables of the 32- and 64-bit programs and DLLs: ok"
