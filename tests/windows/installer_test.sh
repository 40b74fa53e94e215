#!/usr/bin/env bash
# The Windows installers: what each package holds (both architectures) and
# where (the programs under Program Files, the hotel's files in a data folder
# of their own), then the 64-bit one installed with msiexec under wine64, the
# installed Kestavel.exe run and asked for a card, updated and uninstalled,
# which keeps the settings, the log, Client.mdb and the journals; an update
# from the older layout (everything in C:\Kestavel) that keeps them there.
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
    # Where each file goes: the programs where only administrators write, the
    # settings in the data folder, which the service account and users may write.
    directories=$(msiinfo export "$msi" Directory | tr -d '\r')
    grep -qP '^INSTALLDIR\tProgramFiles(64)?Folder\tKestavel$' <<<"$directories" ||
        fail "$(basename "$msi") does not install the programs under Program Files: $directories"
    grep -qP '^DATADIR\tCommonAppDataFolder\tKestavel$' <<<"$directories" ||
        fail "$(basename "$msi") has no data folder in ProgramData"
    placed=$(join -t $'\t' -1 2 -2 1 <(msiinfo export "$msi" File | tail -n +4 | cut -f1-3 | sort -t $'\t' -k2,2) \
                                      <(msiinfo export "$msi" Component | tail -n +4 | cut -f1,3 | sort -t $'\t' -k1,1) |
             awk -F '\t' '{ n = split($3, name, "|"); print name[n] "\t" $4 }')
    while IFS=$'\t' read -r file folder; do
        case "${file,,}" in
            option.ini|wardlen.ini) [ "$folder" = DATADIR ] || fail "$(basename "$msi") puts $file in $folder, not the data folder" ;;
            *.exe|*.com|*.dll) [[ "$folder" =~ ^(INSTALLDIR|PLATFORMS|STYLES)$ ]] || fail "$(basename "$msi") puts the program $file in $folder" ;;
        esac
    done <<<"$placed"
    # The data folder's rights by the kind of installation, by SID (names
    # such as "Users" differ by the language of Windows): the window's users
    # modify it; with the service only its own account does, and the
    # front-desk users (BU) get nothing, not even Wardlen.ini's password.
    msiinfo tables "$msi" | grep -qx LockPermissions && fail "$(basename "$msi") still names accounts in LockPermissions"
    rights=$(msiinfo export "$msi" MsiLockPermissionsEx | tr -d '\r')
    service_sid=S-1-5-80-571562284-1520286794-3743702618-1914790962-1505127641 # NT SERVICE\Kestavel
    grep -qP '^dataFolderWindow\tDATADIR\tCreateFolder\tD:P\(A;OICI;FA;;;BA\)\(A;OICI;FA;;;SY\)\(A;OICI;0x1301BF;;;BU\)\tNOT SERVICE="1"$' <<<"$rights" ||
        fail "$(basename "$msi"): a window installation does not let the desk's users write the data folder: $rights"
    grep -qP "^dataFolderService\tDATADIR\tCreateFolder\tD:P\(A;OICI;FA;;;BA\)\(A;OICI;FA;;;SY\)\(A;OICI;0x1301BF;;;$service_sid\)\tSERVICE=\"1\"\$" <<<"$rights" ||
        fail "$(basename "$msi"): a service installation's data folder is not its account's alone: $rights"
    grep -P '^dataFolderService\t' <<<"$rights" | grep -qE ';(BU|AU|WD|IU)\)' && fail "$(basename "$msi"): the service's data folder lets users in"
    msiinfo export "$msi" ServiceInstall | tr -d '\r' | grep -qP '^serviceInstall\tKestavel\t.*\tNT SERVICE\\Kestavel\t' ||
        fail "$(basename "$msi"): the service does not run as its own account: $(msiinfo export "$msi" ServiceInstall)"
    # It refuses a Windows older than the shipped Qt needs, saying so.
    msiinfo export "$msi" LaunchCondition | tr -d '\r' | grep -qP '^Installed OR WINDOWSMAJOR = "#10"\tKestavel needs Windows 10 or later' ||
        fail "$(basename "$msi") has no launch condition for the Windows it needs: $(msiinfo export "$msi" LaunchCondition)"
    [ "$(msiinfo suminfo "$msi" | sed -n 's/^Version: \([0-9]*\).*/\1/p')" -ge 500 ] || fail "$(basename "$msi") asks for a Windows Installer older than 5.0 (MsiLockPermissionsEx)"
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
    # Where msiextract puts the program folder differs by architecture.
    header=$(find "$work/unpacked-$(basename "$(ls "$win32"/Kestavel-*-$name.msi "$win64"/Kestavel-*-$name.msi 2>/dev/null | head -1)")" \
             -path '*/sdk/include/wardlen.h' | head -1)
    sdk=${header%/sdk/include/wardlen.h}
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
cp "$(find "$work"/unpacked-Kestavel-*-x64.msi -name Wardlen.dll | head -1)" "$win64/bin/simulated-reader/Reader.dll" "$work/sdk-x64/"*.exe "$run/"
"$linux/lockdb-sim" init "$run" >/dev/null 2>&1
printf '[LockDatabase]\r\nEngine=odbc\r\nDialect=SQLite\r\nDriver=SQLite3\r\nFolder=%s/\r\n' "$run" > "$run/Wardlen.ini"
for exe in pms-gnu.exe pms-msvc.exe; do
    [ -e "$run/$exe" ] || continue
    "$linux/encoder-sim" --dir "$run/encoder" blank >/dev/null
    output=$(cd "$run" && READER_SIM_DIR="Z:$run/encoder" timeout 120 "$wine" "$run/$exe" 2>/dev/null | tr -d '\r' | tr '\n' ' ')
    [[ "$output" =~ ^"start -> 0 new -> 0 card -> "[0-9]+" end -> 0 "$ ]] || fail "the 64-bit $exe built from the SDK: $output"
done

app=$WINEPREFIX/drive_c/Program\ Files/Kestavel data=$WINEPREFIX/drive_c/ProgramData/Kestavel
# Wine's prefix says Windows 7 by default: the package refuses it, installing nothing.
"$wine" msiexec /i "Z:$msi64" /qn AUTOSTART=1 >/dev/null 2>&1 && fail "the package installed on Windows 7"
[ -e "$app/Kestavel.exe" ] && fail "the package refused on Windows 7 left its programs"
"$wine" winecfg -v win10 >/dev/null 2>&1
"$wine" msiexec /i "Z:$msi64" /qn AUTOSTART=1 >/dev/null 2>&1 || fail "msiexec /i ended with $?"
for f in Kestavel.exe Wardlen.dll Qt6Widgets.dll platforms/qwindows.dll README.md docs/protocol.md; do
    [ -e "$app/$f" ] || fail "not installed: C:\\Program Files\\Kestavel\\$f"
done
for f in Option.ini Wardlen.ini; do
    [ -e "$data/$f" ] || fail "not installed: C:\\ProgramData\\Kestavel\\$f"
    [ -e "$app/$f" ] && fail "$f installed among the programs"
done
# The shipped Option.ini is Windows's: CRLF line ends, Windows paths and commands.
[ "$(grep -c $'\r$' "$data/Option.ini")" = "$(wc -l < "$data/Option.ini")" ] || fail "the shipped Option.ini has lines without CRLF"
grep -q '/usr/share\|kestavel --set' "$data/Option.ini" && fail "the shipped Option.ini speaks of the Linux package"
registry() { "$wine" reg query 'HKLM\Software\Kestavel' /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_SZ *//p"; }
[ "$(registry DataFolder)" = 'C:\ProgramData\Kestavel\' ] || fail "the registry names the data folder '$(registry DataFolder)'"
# The installed README's links lead to installed documents.
for link in $(grep -o '](docs/[^)#]*' "$app/README.md" | cut -c3- | sort -u); do
    [ -e "$app/$link" ] || fail "the installed README.md links to $link, which is not installed"
done
# The shipped Wardlen.ini is Windows's: Microsoft's driver, no Port (a named
# instance is then found through the SQL Server Browser).
grep -q '^Driver=SQL Server' "$data/Wardlen.ini" || fail "the shipped Wardlen.ini does not name Microsoft's driver"
grep -q '^Port=' "$data/Wardlen.ini" && fail "the shipped Wardlen.ini sets a Port"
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
printf '[LockDatabase]\r\nEngine=odbc\r\nDialect=SQLite\r\nDriver=SQLite3\r\nFolder=%s/\r\n' "$work/db" > "$data/Wardlen.ini"
port=$(free_port)
sed -i "s/^DoorlockPortNo=.*/DoorlockPortNo=$port/" "$data/Option.ini"

# Started from anywhere, the installed program uses its data folder.
# run_installed FOLDER LOG: runs it, asks for a card, ends the session.
run_installed() {
    local folder=$1 log=$2
    (cd "$work" && READER_SIM_DIR="Z:$work/encoder" exec "$wine" 'C:\Program Files\Kestavel\Kestavel.exe' >"$work/kestavel.out" 2>&1) &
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
        grep -qF "$folder" "$log" || fail "the log's start line does not name the data folder $folder"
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
}
log=$data/$(date +%Y%m%d).LOG
run_installed 'C:\ProgramData\Kestavel\' "$log"

# Another build (a new product code, as every build has) replaces the
# installed one: one "Kestavel" entry, and the hotel's files all stay.
printf 'left by a stop\r\n' > "$data/Wardlen-desk.journal"
with_product_code() { # MSI COPY
    cp "$1" "$2"
    msibuild "$2" -q "UPDATE \`Property\` SET \`Value\`='{$(python3 -c 'import uuid; print(str(uuid.uuid4()).upper())')}' WHERE \`Property\`='ProductCode'"
}
second=$work/second.msi
with_product_code "$msi64" "$second"
"$wine" msiexec /i "Z:$second" /qn >/dev/null 2>&1 || fail "installing another build ended with $?"
entries=$("$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
          grep -c 'DisplayName.*REG_SZ.*Kestavel$' || true)
[ "$entries" = 1 ] || fail "after installing another build there are $entries Kestavel entries, not one"
[ -e "$app/Kestavel.exe" ] && [ -e "$app/Wardlen.dll" ] || fail "installing another build lost the programs"
for f in Option.ini Wardlen.ini Wardlen-desk.journal "$(basename "$log")" Client.mdb; do
    [ -e "$data/$f" ] || fail "installing another build lost $f"
done
grep -q "DoorlockPortNo=$port" "$data/Option.ini" || fail "installing another build replaced Option.ini"
grep -q "Folder=$work/db/" "$data/Wardlen.ini" || fail "installing another build replaced Wardlen.ini"
/usr/lib/wine/wineserver -k 2>/dev/null || true

"$wine" msiexec /x "Z:$second" /qn >/dev/null 2>&1 || fail "msiexec /x ended with $?"
for f in Kestavel.exe Wardlen.dll Qt6Widgets.dll platforms/qwindows.dll README.md docs/protocol.md; do
    [ -e "$app/$f" ] && fail "still there after uninstalling: $f"
done
for f in Option.ini Wardlen.ini Wardlen-desk.journal "$(basename "$log")" Client.mdb; do
    [ -e "$data/$f" ] || fail "uninstalling removed $f"
done
grep -q "DoorlockPortNo=$port" "$data/Option.ini" || fail "Option.ini lost the hotel's settings"
[ -n "$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Kestavel/Kestavel.lnk')" ] && fail "the Start-menu entry stayed"
[ -n "$(registry DataFolder)" ] && fail "uninstalling left the data folder in the registry"

# An installation of the older layout: programs and the hotel's files in
# C:\Kestavel (this package with both folders there and no folders in the
# registry), with a journal a stop left and the vendor's Reader.dll. The
# update keeps the hotel's files there, puts the programs under Program
# Files with a copy of Reader.dll, and the program then uses that folder.
# The program folder starts without the Reader.dll copied there for the
# earlier installation, so only the update can have put one there.
rm -f "$app/Reader.dll"
older=$work/older.msi
with_product_code "$msi64" "$older"
msibuild "$older" -q "UPDATE \`Directory\` SET \`Directory_Parent\`='WindowsVolume' WHERE \`Directory\`='INSTALLDIR' OR \`Directory\`='DATADIR'" \
    -q "UPDATE \`Registry\` SET \`Key\`='Software\\KestavelOlderLayout' WHERE \`Name\`='DataFolder' OR \`Name\`='ProgramFolder'"
"$wine" msiexec /i "Z:$older" /qn >/dev/null 2>&1 || fail "installing the older layout ended with $?"
old_app=$WINEPREFIX/drive_c/Kestavel
[ -e "$old_app/Kestavel.exe" ] && [ -e "$old_app/Option.ini" ] || fail "the older layout was not installed in C:\\Kestavel"
cp "$win64/bin/simulated-reader/Reader.dll" "$old_app/"
cp "$data/Option.ini" "$data/Wardlen.ini" "$data/Client.mdb" "$old_app/"
printf '2024-01-01 09:00:00 a day of the older layout\r\n' > "$old_app/20240101.LOG"
printf 'left by a kill\r\n' > "$old_app/Wardlen-desk.journal"
/usr/lib/wine/wineserver -k 2>/dev/null || true
third=$work/third.msi
with_product_code "$msi64" "$third"
"$wine" msiexec /i "Z:$third" /qn >/dev/null 2>&1 || fail "updating the older layout ended with $?"
[ -e "$app/Kestavel.exe" ] || fail "updating the older layout did not put the programs under Program Files"
[ -e "$old_app/Kestavel.exe" ] && fail "updating the older layout left the old programs in C:\\Kestavel"
[ -e "$app/Reader.dll" ] || fail "updating the older layout did not copy the vendor's Reader.dll to the programs"
cmp -s "$app/Reader.dll" "$old_app/Reader.dll" || fail "the Reader.dll the update put beside Wardlen.dll is not the older layout's"
for f in Option.ini Wardlen.ini Wardlen-desk.journal 20240101.LOG Client.mdb; do
    [ -e "$old_app/$f" ] || fail "updating the older layout lost $f"
done
grep -q 'left by a kill' "$old_app/Wardlen-desk.journal" || fail "updating the older layout changed the journal"
[ "$(registry DataFolder)" = 'C:\Kestavel\' ] || fail "after updating the older layout the data folder is '$(registry DataFolder)'"
rm "$old_app/Wardlen-desk.journal" # not a real one: the start would put it aside as damaged
run_installed 'C:\Kestavel\' "$old_app/$(basename "$log")"
# The start line names the driver the update copied, with its SHA-256 to compare with the vendor's.
grep -qi "Encoder driver .*Reader.dll: $(stat -c %s "$old_app/Reader.dll") bytes, SHA-256 $(sha256sum "$old_app/Reader.dll" | cut -c1-64)" \
    "$old_app/$(basename "$log")" || fail "the log does not name the encoder driver's size and SHA-256"
"$wine" msiexec /x "Z:$third" /qn >/dev/null 2>&1 || fail "removing the updated installation ended with $?"
for f in Option.ini Wardlen.ini Client.mdb; do
    [ -e "$old_app/$f" ] || fail "removing the updated installation removed $f"
done
rm -f "$app/Reader.dll"
/usr/lib/wine/wineserver -k 2>/dev/null || true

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
    grep -qE 'C:\\Program Files\\Kestavel\\Kestavel.exe"? --service' || fail "the service does not run Kestavel.exe --service from Program Files"
# Steps 8 and 10 (and 13's port), by hand.
cp "$win64/bin/simulated-reader/Reader.dll" "$app/"
printf '[LockDatabase]\r\nEngine=odbc\r\nDialect=SQLite\r\nDriver=SQLite3\r\nFolder=%s/\r\n' "$work/db" > "$data/Wardlen.ini"
printf '[SysOption]\r\nDoorlockPortNo=%s\r\n' "$port" > "$data/Option.ini"
# Steps 9, 11 and 12 at a command prompt: Kestavel.com runs Kestavel.exe and waits.
"$wine" cmd /c "$cd_folder && $set_lock" >"$work/step11.out" 2>&1 || fail "step 11 ($set_lock) ended with $?: $(cat "$work/step11.out")"
printf 'front desk\r\n' | "$wine" cmd /c "$cd_folder && $set_password" >"$work/step12.out" 2>&1 || fail "step 12 ended with $?: $(tr -d '\0' < "$work/step12.out")"
settings=$("$wine" cmd /c "$cd_folder && Kestavel --show-settings" 2>/dev/null | tr -d '\r')
for expected in 'Server=(local)\SQLEXPRESS' SoftwareName=KPA PortName=COM1; do
    grep -qxF "$expected    ; Option.ini" <<<"$settings" || fail "after step 11 the lock settings lack $expected: $settings"
done
grep -q '^Password=\$argon2' "$data/Option.ini" || fail "step 12 set no password: $(cat "$data/Option.ini")"
# Step 14.
service_log=$data/$(date +%Y%m%d).LOG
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
# An update of the running service (SERVICE=1 remembered): the package stops
# it to replace its files, and it runs again afterwards, a new start of it.
update=$work/update.msi
with_product_code "$msi64" "$update"
"$wine" msiexec /i "Z:$update" /qn >"$work/update.out" 2>&1 || fail "the update of the service ended with $?: $(cat "$work/update.out")"
for _ in $(seq 100); do [ "$(grep -ac 'as the Windows service "Kestavel"' "$service_log")" -ge 2 ] && [ "$(service_state)" = RUNNING ] && break; sleep 0.3; done
[ "$(service_state)" = RUNNING ] || fail "after the update the service is $(service_state), not running again"
[ "$(grep -ac 'as the Windows service "Kestavel"' "$service_log")" -ge 2 ] || fail "the update did not start the service again: $(tail -5 "$service_log")"
"$wine" reg query 'HKLM\Software\Kestavel' /v RestartAfterUpdate >/dev/null 2>&1 && fail "the update left its note RestartAfterUpdate in the registry"
for _ in $(seq 300); do [ "$(grep -ac "The listener listens on port $port" "$service_log")" -ge 2 ] && break; sleep 0.2; done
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
    # Wine starts an automatic service again by itself once it is reinstalled,
    # so the run above passes without the package's own restart too; on
    # Windows only these actions start a service that ran before the update.
    sequence=$(msiinfo export "$msi" InstallExecuteSequence | tr -d '\r')
    grep -qP '^noteRunningService\tWIX_UPGRADE_DETECTED AND OLDSERVICE\t1399$' <<<"$sequence" &&
        grep -qP '^restartServiceAfterUpdate\tWIX_UPGRADE_DETECTED AND SERVICE="1" AND NOT REMOVE~="ALL"\t6550$' <<<"$sequence" &&
        msiinfo export "$msi" CustomAction | tr -d '\r' | grep -qP '^restartServiceAfterUpdate\t3186\tCOMMANDPROCESSOR\t.*sc start Kestavel' ||
        fail "$(basename "$msi") does not start a service that ran before an update again"
done

if [ "$failures" -ne 0 ]; then echo "Windows installers: $failures failed"; exit 1; fi
echo "Windows installers: ok ($(basename "$msi32"), $(basename "$msi64"))"
