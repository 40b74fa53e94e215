#!/usr/bin/env bash
# The Windows installers: what each package holds (both architectures), then
# the 64-bit one installed with msiexec under wine64, the installed
# Kestavel.exe run and asked for a card, and uninstalled, which keeps the
# settings, the log and Client.mdb.
# Usage: installer_test.sh BUILD_WIN32 BUILD_WIN64 LINUX_BUILD
set -euo pipefail
win32=$(cd "$1" && pwd) win64=$(cd "$2" && pwd) linux=$(cd "$3" && pwd)/bin
source "$(dirname "$0")/wine_session.sh"

msi32=$(ls "$win32"/Kestavel-*-x86.msi) msi64=$(ls "$win64"/Kestavel-*-x64.msi)
for msi in "$msi32" "$msi64"; do
    files=$(msiinfo export "$msi" File | cut -f3 | tr '|' '\n')
    for f in Kestavel.exe Kestavel.com Wardlen.dll Wardlen.ini Option.ini Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll qwindows.dll \
             qwindowsvistastyle.dll libstdc++-6.dll libwinpthread-1.dll README.md; do
        grep -qixF "$f" <<<"$files" || fail "$(basename "$msi") lacks $f"
    done
    grep -qix 'reader.dll' <<<"$files" && fail "$(basename "$msi") holds a Reader.dll"
    grep -qix 'wardlen-pms.exe' <<<"$files" && fail "$(basename "$msi") holds the test program"
    # What ships is stripped of debug sections.
    unpacked=$work/unpacked-$(basename "$msi")
    mkdir -p "$unpacked" && (cd "$unpacked" && msiextract "$msi" >/dev/null)
    while IFS= read -r -d '' binary; do
        x86_64-w64-mingw32-objdump -h "$binary" | grep -q ' \.debug_' && fail "$(basename "$msi") ships debug sections in ${binary#$unpacked/}"
    done < <(find "$unpacked" \( -iname '*.dll' -o -iname '*.exe' \) -print0)
done

start_display
# A PMS program built from what each package ships in sdk\: with mingw-w64
# against libWardlen.dll.a, and with Microsoft's linker (LLVM's lld-link, no
# C runtime) against Wardlen.lib. The 64-bit ones run against the shipped
# Wardlen.dll, issue a card and end their session.
sample=$(cd "$(dirname "$0")" && pwd)/sdk_pms.c
for arch in x86:i686:i386 x64:x86_64:x86_64; do
    IFS=: read -r name gnu msvc <<<"$arch"
    sdk=$work/unpacked-$(basename "$(ls "$win32"/Kestavel-*-$name.msi "$win64"/Kestavel-*-$name.msi 2>/dev/null | head -1)")/Kestavel
    out=$work/sdk-$name
    mkdir -p "$out"
    "$gnu-w64-mingw32-gcc" -Wall -Werror -I"$sdk/sdk/include" "$sample" -L"$sdk/sdk/lib" -lWardlen -o "$out/pms-gnu.exe" 2>"$out/gnu.err" ||
        fail "$name: a PMS program does not link against the shipped libWardlen.dll.a: $(cat "$out/gnu.err")"
    clang --target=$msvc-pc-windows-msvc -ffreestanding -fno-builtin -fno-stack-protector -Wall -Werror \
        -I"$sdk/sdk/include" -c "$sample" -o "$out/pms.obj" 2>"$out/msvc.err" &&
    # /safeseh:no for mingw-w64's libkernel32.a, standing in for Windows's kernel32.lib.
    lld-link /nologo /safeseh:no /subsystem:console /entry:main /nodefaultlib /out:"$out/pms-msvc.exe" "$out/pms.obj" \
        "$sdk/sdk/lib/Wardlen.lib" "/usr/$gnu-w64-mingw32/lib/libkernel32.a" 2>>"$out/msvc.err" ||
        fail "$name: a PMS program does not link with Microsoft's linker against the shipped Wardlen.lib: $(cat "$out/msvc.err")"
done
run=$work/sdk-run
mkdir -p "$run"
cp "$work"/unpacked-Kestavel-*-x64.msi/Kestavel/Wardlen.dll "$win64/bin/simulated-reader/Reader.dll" "$work/sdk-x64/"*.exe "$run/"
"$linux/lockdb-sim" init "$run" >/dev/null 2>&1
printf '[LockDatabase]\r\nEngine=odbc\r\nDialect=SQLite\r\nDriver=SQLite3\r\nFolder=%s/\r\n' "$run" > "$run/Wardlen.ini"
for exe in pms-gnu.exe pms-msvc.exe; do
    [ -e "$run/$exe" ] || continue
    "$linux/encoder-sim" --dir "$run/encoder" blank >/dev/null
    output=$(cd "$run" && READER_SIM_DIR="Z:$run/encoder" timeout 120 "$wine" "$run/$exe" 2>/dev/null | tr -d '\r' | tr '\n' ' ')
    [[ "$output" =~ ^"start -> 0 new -> 0 card -> "[0-9]+" end -> 0 "$ ]] || fail "the 64-bit $exe built from the SDK: $output"
done

"$wine" msiexec /i "Z:$msi64" /qn AUTOSTART=1 >/dev/null 2>&1 || fail "msiexec /i ended with $?"
app=$WINEPREFIX/drive_c/Kestavel
for f in Kestavel.exe Wardlen.dll Wardlen.ini Option.ini Qt6Widgets.dll platforms/qwindows.dll README.md docs/protocol.md; do
    [ -e "$app/$f" ] || fail "not installed: C:\\Kestavel\\$f"
done
# The installed README's links lead to installed documents.
for link in $(grep -o '](docs/[^)#]*' "$app/README.md" | cut -c3- | sort -u); do
    [ -e "$app/$link" ] || fail "the installed README.md links to $link, which is not installed"
done
# The shipped Wardlen.ini is Windows's: Microsoft's driver, no Port (a named
# instance is then found through the SQL Server Browser).
grep -q '^Driver=SQL Server' "$app/Wardlen.ini" || fail "the shipped Wardlen.ini does not name Microsoft's driver"
grep -q '^Port=' "$app/Wardlen.ini" && fail "the shipped Wardlen.ini sets a Port"
[ -e "$app/Reader.dll" ] && fail "a Reader.dll was installed"
menu=$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Kestavel/Kestavel.lnk' | head -1)
[ -n "$menu" ] || fail "no Start-menu entry"
startup=$(find "$WINEPREFIX/drive_c" -ipath '*Programs/StartUp/Kestavel.lnk' | head -1)
[ -n "$startup" ] || fail "AUTOSTART=1 made no logon entry"

# The hotel's part: the vendor's driver beside Wardlen.dll (here the
# simulated one), the lock database, a port.
cp "$win64/bin/simulated-reader/Reader.dll" "$app/"
"$linux/lockdb-sim" init "$work/db" >/dev/null 2>&1
"$linux/encoder-sim" --dir "$work/encoder" put "$(printf '%s' 'not a guest card')" >/dev/null
printf '[LockDatabase]\r\nEngine=odbc\r\nDialect=SQLite\r\nDriver=SQLite3\r\nFolder=%s/\r\n' "$work/db" > "$app/Wardlen.ini"
port=$(free_port)
sed -i "s/^DoorlockPortNo=.*/DoorlockPortNo=$port/" "$app/Option.ini"

log=$app/$(date +%Y%m%d).LOG
(cd "$app" && READER_SIM_DIR="Z:$work/encoder" exec "$wine" 'C:\Kestavel\Kestavel.exe' >"$work/kestavel.out" 2>&1) &
kestavel=$!
pids+=($kestavel)
for _ in $(seq 600); do
    grep -q "The listener listens on port $port" "$log" 2>/dev/null && break
    kill -0 "$kestavel" 2>/dev/null || break
    sleep 0.2
done
if grep -q "The listener listens on port $port" "$log" 2>/dev/null; then
    answer=$("$linux/kestavel-client" --port "$port" --timeout 60 read) && true
    # The encoder holds a card that is none of ours: an answer, and a refusal.
    grep -q '<ResultCode>500</ResultCode><ResultMessage>读卡失败</ResultMessage>' <<<"$answer" ||
        fail "the installed Kestavel.exe did not answer as expected: $answer"
else
    fail "the installed Kestavel.exe does not listen: $(cat "$work/kestavel.out" "$log" 2>/dev/null)"
fi
# Windows asks a program's windows before it ends the session: end it once
# the window is there (until then it starts listening, and would be ended unasked).
"$wine" "$win64/bin/test-programs/query-end-session.exe" --shown Kestavel.exe || fail "Kestavel.exe shows no window"
"$wine" wineboot --end-session >/dev/null 2>&1 || true
for _ in $(seq 150); do kill -0 "$kestavel" 2>/dev/null || break; sleep 0.2; done
kill -0 "$kestavel" 2>/dev/null && fail "Kestavel.exe still runs after the end of the session"
grep -q "Kestavel stopped" "$log" || fail "Kestavel.exe was ended before it had gone down"

# Wine's server may still map the modules of the program it ended; Windows
# would delete them at the next start. A fresh server, as after a restart.
/usr/lib/wine/wineserver -k 2>/dev/null || true

# Another build (a new product code, as every build has) replaces the
# installed one: one "Kestavel" entry, and the hotel's files all stay.
printf 'left by a stop\r\n' > "$app/Wardlen.journal"
second=$work/second.msi
cp "$msi64" "$second"
msibuild "$second" -q "UPDATE \`Property\` SET \`Value\`='{$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')}' WHERE \`Property\`='ProductCode'"
"$wine" msiexec /i "Z:$second" /qn >/dev/null 2>&1 || fail "installing another build ended with $?"
entries=$("$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
          grep -c 'DisplayName.*REG_SZ.*Kestavel$' || true)
[ "$entries" = 1 ] || fail "after installing another build there are $entries Kestavel entries, not one"
for f in Kestavel.exe Wardlen.dll Option.ini Wardlen.ini Wardlen.journal "$(basename "$log")" Client.mdb; do
    [ -e "$app/$f" ] || fail "installing another build lost $f"
done
grep -q "DoorlockPortNo=$port" "$app/Option.ini" || fail "installing another build replaced Option.ini"
grep -q "Folder=$work/db/" "$app/Wardlen.ini" || fail "installing another build replaced Wardlen.ini"
/usr/lib/wine/wineserver -k 2>/dev/null || true

"$wine" msiexec /x "Z:$second" /qn >/dev/null 2>&1 || fail "msiexec /x ended with $?"
for f in Kestavel.exe Wardlen.dll Qt6Widgets.dll platforms/qwindows.dll README.md docs/protocol.md; do
    [ -e "$app/$f" ] && fail "still there after uninstalling: $f"
done
for f in Option.ini Wardlen.ini "$(basename "$log")" Client.mdb; do
    [ -e "$app/$f" ] || fail "uninstalling removed $f"
done
grep -q "DoorlockPortNo=$port" "$app/Option.ini" || fail "Option.ini lost the hotel's settings"
[ -n "$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Kestavel/Kestavel.lnk')" ] && fail "the Start-menu entry stayed"

# The README's checklist, steps 7 to 14, for the service, with its commands
# as written there (the x64 package for the x86 one it names; the hand edits
# of steps 8, 10 and 13 made here: the simulated driver, the simulated lock
# database, a free port instead of 8886).
readme=$(cd "$(dirname "$0")/../.." && pwd)/README.md
checklist=$(sed -n '/^### Setting up a front-desk workstation/,/^\*\*Updating/p' "$readme")
commands=$(awk '/^ *```bat/ { inside = 1; next } /^ *```/ { inside = 0 } inside' <<<"$checklist" | sed 's/^ *//')
step() { grep -m1 -- "$1" <<<"$commands" || fail "the README's checklist has no command $1"; }
install=$(step 'msiexec /i .*SERVICE=1') cd_folder=$(step '^cd /d ') set_lock=$(step '^Kestavel --set ')
set_password=$(step '^Kestavel --set-password') start_service=$(step '^net start Kestavel')
[ "${install/x86/x64}" = "msiexec /i $(basename "$msi64") /qn SERVICE=1" ] || fail "step 7 does not install this package: $install"
# Step 7. Wine's installer service registers the service a moment after msiexec returns.
(cd "$(dirname "$msi64")" && "$wine" cmd /c "${install/x86/x64}" >/dev/null 2>&1) || fail "step 7 ($install) ended with $?"
service_state() { "$wine" sc query Kestavel 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'; }
for _ in $(seq 60); do [ -n "$(service_state)" ] && break; sleep 0.5; done
[ "$(service_state)" = STOPPED ] || fail "SERVICE=1 installed no stopped service Kestavel: '$(service_state)'"
[ -n "$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Kestavel/Kestavel.lnk')" ] && fail "SERVICE=1 made a Start-menu entry"
"$wine" reg query 'HKLM\System\CurrentControlSet\Services\Kestavel' /v ImagePath 2>/dev/null | tr -d '\r' |
    grep -qF 'C:\Kestavel\Kestavel.exe --service' || fail "the service does not run Kestavel.exe --service"
# Steps 8 and 10 (and 13's port), by hand.
cp "$win64/bin/simulated-reader/Reader.dll" "$app/"
printf '[LockDatabase]\r\nEngine=odbc\r\nDialect=SQLite\r\nDriver=SQLite3\r\nFolder=%s/\r\n' "$work/db" > "$app/Wardlen.ini"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" > "$app/Option.ini"
# Steps 9, 11 and 12 at a command prompt: Kestavel.com runs Kestavel.exe and waits.
"$wine" cmd /c "$cd_folder && $set_lock" >/dev/null 2>&1 || fail "step 11 ($set_lock) ended with $?"
printf 'front desk\r\n' | "$wine" cmd /c "$cd_folder && $set_password" >/dev/null 2>&1 || fail "step 12 ended with $?"
settings=$("$wine" cmd /c "$cd_folder && Kestavel --show-settings" 2>/dev/null | tr -d '\r')
for expected in 'Server=(local)\SQLEXPRESS' SoftwareName=KPA PortName=COM1; do
    grep -qxF "$expected    ; Option.ini" <<<"$settings" || fail "after step 11 the lock settings lack $expected: $settings"
done
grep -q '^Password=\$argon2' "$app/Option.ini" || fail "step 12 set no password: $(cat "$app/Option.ini")"
# Step 14.
service_log=$app/$(date +%Y%m%d).LOG
: > "$service_log"
for _ in $(seq 20); do
    # Wine answers "database locked" while another service starts.
    (cd "$app" && "$wine" cmd /c "$start_service" >/dev/null 2>&1) || true
    for _ in $(seq 20); do [ "$(service_state)" = RUNNING ] && break 2; sleep 0.5; done
done
for _ in $(seq 300); do grep -q "The listener listens on port $port" "$service_log" 2>/dev/null && break; sleep 0.2; done
grep -q 'as the Windows service "Kestavel"' "$service_log" || fail "the service did not start: $(cat "$service_log")"
# The service reached the lock database and the driver: the simulated one,
# with no encoder folder in the service's environment, refuses the card.
answer=$("$linux/kestavel-client" --port "$port" --timeout 60 read) && true
grep -q '<ResultCode>500</ResultCode><ResultMessage>读卡失败</ResultMessage>' <<<"$answer" ||
    fail "the service did not answer as expected: $answer"
grep -q "FFFF0101: encoder: the SIMULATED driver" "$service_log" ||
    fail "the service did not reach the lock database and the encoder driver: $(tail -5 "$service_log")"
"$wine" net stop Kestavel >/dev/null 2>&1 || true
for _ in $(seq 100); do [ "$(service_state)" = STOPPED ] && break; sleep 0.2; done
[ "$(service_state)" = STOPPED ] || fail "net stop left the service $(service_state)"
tr -d '\r' < "$service_log" | grep -aq "Kestavel stopped$" || fail "the service was ended before it had gone down: $(tail -3 "$service_log")"
"$wine" sc query Kestavel 2>/dev/null | tr -d '\r' | grep -q 'WIN32_EXIT_CODE *: *0 ' || fail "the service stopped with an error"
"$wine" msiexec /x "Z:$msi64" /qn >/dev/null 2>&1 || fail "msiexec /x of the service ended with $?"
[ -e "$app/Kestavel.exe" ] && fail "uninstalling the service left Kestavel.exe"
# Wine's installer cannot open a service it registered (OpenService answers
# 1060 in StartServices and DeleteServices), so the removal itself is checked
# in the package: stopped at installation and removal, deleted at removal.
for msi in "$msi32" "$msi64"; do
    msiinfo export "$msi" ServiceControl | grep -qP '^serviceControl\tKestavel\t162\t' ||
        fail "$(basename "$msi") does not stop and delete the service Kestavel with the package"
done

if [ "$failures" -ne 0 ]; then echo "Windows installers: $failures failed"; exit 1; fi
echo "Windows installers: ok ($(basename "$msi32"), $(basename "$msi64"))"
