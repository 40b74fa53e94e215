#!/usr/bin/env bash
# The 64-bit Wardlen.dll under wine64, driven by wardlen-pms.exe as a PMS
# drives it, with the Windows Reader.dll beside it and the simulated lock
# database reached through Wine's odbc32, the machine's unixODBC and the
# SQLite3 ODBC driver; Chinese texts under code page 936. The rows and the
# card are checked from Linux afterwards.
# Usage: wine_test.sh BUILD_WIN64 LINUX_BUILD BUILD_WIN32
set -euo pipefail
win=$(cd "$1" && pwd)/bin linux=$(cd "$2" && pwd)/bin win32=$(cd "$3" && pwd)/bin
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "FAIL: $wine is missing (scripts/install-deps installs wine64)"; exit 1; }
work=$(mktemp -d)
trap 'WINEPREFIX="$work/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

app=$work/app
mkdir -p "$app"
cp "$win/Wardlen.dll" "$win/simulated-reader/Reader.dll" "$win/wardlen-pms.exe" "$win/Wardlen.ini" "$app/"
"$linux/lockdb-sim" init "$app" >/dev/null 2>&1
"$linux/encoder-sim" --dir "$app/encoder" blank >/dev/null
sqlite() { sqlite3 "$app/Lock_IC.db" "$1"; }

# Wine runs the Windows side; the SQLite3 ODBC driver runs natively and takes
# a Linux path for the database folder.
odbc="[LockDatabase]|Engine=odbc|Dialect=SQLite|Driver=SQLite3|Folder=$app/"
steps=(
    "ini:[LockDatabase]|Engine=sqlite" "start:1"
    "ini:$odbc" "start:2" "start:7"
    "start:1" "new:0101:张三" "read" "dup:0101:李四" "read" "checkout:0101" "erase" "checkout:0101"
    "end" "end"
)
output=$(cd "$app" && WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
         READER_SIM_DIR="Z:$app/encoder" LC_ALL=zh_CN.UTF-8 timeout 300 "$wine" "$app/wardlen-pms.exe" "${steps[@]}" 2>"$work/wine.err" | tr -d '\r') ||
    { cat "$work/wine.err" >&2; fail "wardlen-pms.exe did not run to its end"; }
echo "$output"

expect() {
    grep -qxF -- "$1" <<<"$output" || fail "expected the line: $1"
}
expect "acp -> 936"
expect "start:1 -> -53247"   # Engine=sqlite is not available on Windows
expect "start:2 -> -53247"   # no Lock_Mifare catalog in the folder
expect "start:7 -> 87"       # no such software type
expect "new 0101 -> 0 card=1"
expect "read -> 0 card=1 status=1 locks=0101 doors=0000 period=202612141400204012161200 holder=D5C5C8FD breakfast=2"
expect "dup 0101 -> 0 card=2"
expect "read -> 0 card=2 status=1 locks=0101 doors=0000 period=202612141400204012161200 holder=C0EECBC4 breakfast=2"
expect "checkout:0101 -> 0"
expect "erase -> 0"
expect "checkout:0101 -> -61438"
expect "end -> 0"
expect "end -> -61439"
grep -c '^start:1 -> 0$' <<<"$output" >/dev/null || fail "the session never started"

[ -e "$app/Lock_Mifare.db" ] && fail "a missing catalog was created"
# The journal kept between sessions goes when the program ends (the DLL is unloaded).
leftover=$(cd "$app" && ls -d Wardlen-*.journal* 2>/dev/null || true)
[ -z "$leftover" ] || fail "journal files left after the program ended: $leftover"
[ "$(sqlite "SELECT group_concat(CARDNO||':'||STATUS||':'||HOLDER||':'||ISSUER||':'||IFNULL(ERASER,''), ' ') FROM (SELECT * FROM CardInfo ORDER BY CARDNO)")" = \
  "1:3:张三:Desk:Desk 2:3:李四:Desk:Desk" ] || fail "CardInfo rows: $(sqlite 'SELECT * FROM CardInfo')"
[ "$(sqlite "SELECT group_concat(CARDNO||':'||LOCKNO, ' ') FROM CardLock")" = "1:0101 2:0101" ] || fail "CardLock rows"
[ "$(sqlite "SELECT STARTTIME||' '||ENDTIME FROM CardInfo WHERE CARDNO=2")" = "2026-12-14 14:00:00 2040-12-16 12:00:00" ] ||
    fail "the period of card 2"
card=$("$linux/encoder-sim" --dir "$app/encoder" show)
grep -q "card:    blank" <<<"$card" || fail "the card on the encoder: $card"
issued=$(sed -n 's/^CardNo=//p' "$app/encoder/encoder.ini" | tr -d '\r')
[ "$issued" = 900002 ] || fail "the last card written: $issued"

# A PMS in a folder whose name Chinese code page 936 cannot hold (Korean):
# Wardlen finds its Wardlen.ini and Reader.dll there all the same. The lock
# database lies elsewhere, since ODBC connection texts travel in the code page.
korean="$work/호텔 프런트"
mkdir -p "$korean" "$work/db"
cp "$win/Wardlen.dll" "$win/simulated-reader/Reader.dll" "$win/wardlen-pms.exe" "$korean/"
"$linux/lockdb-sim" init "$work/db" >/dev/null 2>&1
"$linux/encoder-sim" --dir "$korean/encoder" blank >/dev/null
output=$(cd "$korean" && WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
         READER_SIM_DIR="Z:$korean/encoder" LC_ALL=zh_CN.UTF-8 timeout 300 "$wine" "$korean/wardlen-pms.exe" \
         "ini:[LockDatabase]|Engine=odbc|Dialect=SQLite|Driver=SQLite3|Folder=$work/db/" "start:1" "new:0101:张三" "end" \
         2>"$work/wine.err" | tr -d '\r') ||
    { cat "$work/wine.err" >&2; fail "wardlen-pms.exe did not run to its end in the Korean folder"; }
echo "$output"
expect "start:1 -> 0"
expect "new 0101 -> 0 card=1"
[ "$(sqlite3 "$work/db/Lock_IC.db" "SELECT HOLDER FROM CardInfo")" = "张三" ] || fail "the card issued from the Korean folder"
grep -q "^CardNo=900001" "$korean/encoder/encoder.ini" || fail "the card written by the Reader.dll in the Korean folder"

# SQL Server's path from Windows: Wine's odbc32, unixODBC and FreeTDS to
# tds-sim. A Chinese holder arrives whole (texts go as Unicode); one longer
# than HOLDER is refused before anything is written; a lock that the lock
# software holds fails the issue after QueryTimeout and leaves no record.
# tds-sim's certificate is its own, trusted outright (TrustServerCertificate=1):
# the certificate check is the Linux tests' own.
tds=$work/tds
mkdir -p "$tds"
"$linux/lockdb-sim" init "$tds" >/dev/null 2>&1
"$linux/tds-sim" --folder "$tds" --port 0 >"$work/tds-sim.out" 2>&1 &
tds_pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/tds-sim.out" && break; sleep 0.1; done
tds_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/tds-sim.out")
cp "$win/Wardlen.dll" "$win/simulated-reader/Reader.dll" "$win/wardlen-pms.exe" "$tds/"
"$linux/encoder-sim" --dir "$tds/encoder" blank >/dev/null
pms() {
    (cd "$tds" && WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
        READER_SIM_DIR="Z:$tds/encoder" LC_ALL=zh_CN.UTF-8 timeout 120 "$wine" "$tds/wardlen-pms.exe" \
        "ini:[LockDatabase]|Engine=odbc|Driver=FreeTDS|TrustServerCertificate=1|QueryTimeout=1|Port=$tds_port" "$@" 2>"$work/wine.err" |
        tr -d '\r') || { cat "$work/wine.err" >&2; fail "wardlen-pms.exe against tds-sim did not run to its end"; }
}
output=$(pms "start:1" "new:0101:$(printf 'x%.0s' $(seq 51))" "new:0101:张三丰" "end")
echo "$output"
expect "new 0101 -> 87 card=0"
expect "new 0101 -> 0 card=1"
[ "$(sqlite3 "$tds/Lock_IC.db" "SELECT group_concat(CARDNO||':'||HOLDER, ' ') FROM (SELECT * FROM CardInfo ORDER BY CARDNO)")" = "1:张三丰" ] ||
    fail "CardInfo through FreeTDS: $(sqlite3 "$tds/Lock_IC.db" 'SELECT CARDNO, HOLDER FROM CardInfo')"
grep -q "Holder is 51 bytes" "$tds/Wardlen.log" 2>/dev/null || fail "Wardlen.log does not say why the long holder was refused"
# The lock software holds the database while the next card is issued.
(echo "BEGIN IMMEDIATE;"; sleep 12; echo "ROLLBACK;") | sqlite3 "$tds/Lock_IC.db" &
holder=$!
sleep 1
output=$(pms "start:1" "new:0102:李四" "end")
echo "$output"
wait "$holder" || true
expect "new 0102 -> -53248 card=0"
[ "$(sqlite3 "$tds/Lock_IC.db" "SELECT count(*) FROM CardInfo")" = 1 ] || fail "the timed-out issue left a record"
kill "$tds_pid" 2>/dev/null || true

# The likeliest mistake at a hotel: the vendor's 32-bit Reader.dll beside the
# 64-bit Wardlen.dll; then none at all; then a DLL that is no encoder driver.
# Each start fails, and Wardlen.log says which it is.
wrong=$work/wrong
mkdir -p "$wrong"
cp "$win/Wardlen.dll" "$win/wardlen-pms.exe" "$wrong/"
"$linux/lockdb-sim" init "$wrong" >/dev/null 2>&1
for case in "32-bit:$win32/simulated-reader/Reader.dll:is a 32-bit (x86) DLL; this Wardlen.dll is 64-bit (x64)" \
            "missing::there is no encoder driver" \
            "not a driver:$win/Wardlen.dll:lacks the function(s) SetHotelId"; do
    IFS=: read -r name source said <<<"$case"
    rm -f "$wrong/Reader.dll" "$wrong/Wardlen.log"
    [ -z "$source" ] || cp "$source" "$wrong/Reader.dll"
    output=$(cd "$wrong" && WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" timeout 120 \
             "$wine" "$wrong/wardlen-pms.exe" "ini:[LockDatabase]|Engine=odbc|Dialect=SQLite|Driver=SQLite3|Folder=$wrong/" \
             "start:1" 2>"$work/wine.err" | tr -d '\r') || fail "wardlen-pms.exe with a $name Reader.dll did not run"
    expect "start:1 -> -53247"
    grep -qF "The encoder driver cannot be used: " "$wrong/Wardlen.log" 2>/dev/null && grep -qF "$said" "$wrong/Wardlen.log" ||
        fail "Wardlen.log does not say what is wrong with a $name Reader.dll: $(cat "$wrong/Wardlen.log" 2>/dev/null)"
done

if [ "$failures" -ne 0 ]; then echo "Wardlen.dll under wine64: $failures failed"; exit 1; fi
echo "Wardlen.dll under wine64: ok"
