#!/usr/bin/env bash
# The 64-bit Kestavel.exe under wine64, with its window on an X display of
# its own (Xvfb) and code page 936: kestavel-client on Linux, as the PMS,
# issues, reads and erases a card for a Chinese guest over loopback (and asks
# for a key over the FIAS link, in GBK); Kestavel
# carries them out through Wardlen.dll, the simulated Reader.dll and ODBC
# (Wine's odbc32, unixODBC, FreeTDS) to tds-sim. Closing the window asks for
# the password and does not stop it; the end of the session stops it, with
# the request under way answered, before it agrees to the end. The answers,
# Option.ini, the log, Client.mdb and the lock database are checked from
# Linux afterwards.
# Usage: kestavel_wine_test.sh BUILD_WIN64 LINUX_BUILD
set -euo pipefail
win=$(cd "$1" && pwd)/bin linux=$(cd "$2" && pwd)/bin
source "$(dirname "$0")/wine_session.sh"

# The program folder as the installer leaves it, the simulated driver added.
app=$work/app
mkdir -p "$app"
cp -r "$win/." "$app/"
rm -rf "$app/simulated-reader" "$app/test-programs" "$app/wardlen-pms.exe" "$app/kestavel-screenshots.exe"
cp "$win/simulated-reader/Reader.dll" "$app/"
"$linux/lockdb-sim" init "$app" >/dev/null 2>&1
"$linux/encoder-sim" --dir "$app/encoder" blank >/dev/null
sqlite() { sqlite3 "$app/Lock_IC.db" "$1"; }

"$linux/tds-sim" --folder "$app" --port 0 >"$work/tds-sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q 'listening on' "$work/tds-sim.out" && break; sleep 0.1; done
tds_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/tds-sim.out")
[ -n "$tds_port" ] || { echo "FAIL: tds-sim did not start: $(cat "$work/tds-sim.out")"; exit 1; }
# tds-sim's certificate is its own, made at its start: trusted outright here
# (the certificate check is the Linux tests' own).
printf '[LockDatabase]\r\nEngine=odbc\r\nDriver=FreeTDS\r\nDialect=TSql\r\nTrustServerCertificate=1\r\nPort=%s\r\n' "$tds_port" > "$app/Wardlen.ini"

port=$(free_port) fias_port=$(free_port)
cat > "$app/Option.ini" <<INI
[DoorlockOption]
PortName=COM1
SoftwareName=KPA
VersionName=V91
Server=(local)
CommonGate=0000
UseNativeDoorlockDb=1
SaveDoorlockRecord=1

[SysOption]
Password=admin
DoorlockPortNo=$port
AllowedClients=127.0.0.1

[Fias]
Mode=server
Port=$fias_port
Encoding=GBK
INI
# What the run may change in Option.ini: the plain password, put into its stored form at start.
option_without_password() { tr -d '\r' < "$app/Option.ini" | grep -v '^Password=' | sha256sum; }
option_before=$(option_without_password)

start_display

log=$app/$(date +%Y%m%d).LOG
(cd "$app" && READER_SIM_DIR="Z:$app/encoder" exec "$wine" "$app/Kestavel.exe" >"$work/kestavel.out" 2>&1) &
kestavel=$!
pids+=($kestavel)
listening=no
for _ in $(seq 600); do
    if grep -q "The listener listens on port $port" "$log" 2>/dev/null; then listening=yes; break; fi
    kill -0 "$kestavel" 2>/dev/null || break
    sleep 0.2
done
if [ "$listening" != yes ]; then
    echo "FAIL: Kestavel.exe does not listen; its output and log:"; cat "$work/kestavel.out" "$log" 2>/dev/null
    exit 1
fi

# Another Kestavel.exe in a program folder of its own, NAME, with Option.ini
# TEXT: sets started_pid and started_log.
start_in_folder() { # NAME TEXT
    local folder=$work/$1
    mkdir -p "$folder"
    printf '%b' "$2" > "$folder/Option.ini"
    (cd "$folder" && KESTAVEL_HOME="Z:$folder" exec "$wine" "$app/Kestavel.exe" >"$work/$1.out" 2>&1) &
    started_pid=$!
    pids+=($started_pid)
    started_log=$folder/$(date +%Y%m%d).LOG
}

# A second Kestavel.exe on the same port (its own program folder) cannot
# take the port from the first, and says the port is in use.
start_in_folder second "[SysOption]\\r\\nPassword=admin\\r\\nDoorlockPortNo=$port\\r\\n"
second=$work/second second_pid=$started_pid second_log=$started_log
for _ in $(seq 300); do grep -q "The listener" "$second_log" 2>/dev/null && break; sleep 0.2; done
iconv -f GBK -t UTF-8 "$second_log" 2>/dev/null | grep -q "The listener could not start: 门锁接口未在监听：端口 $port 已被其他程序占用" ||
    fail "a second Kestavel.exe on port $port: $(iconv -f GBK -t UTF-8 "$second_log" 2>&1)"
kill "$second_pid" 2>/dev/null || true

client() { "$linux/kestavel-client" --port "$port" --timeout 60 "$@"; }
checkin=$(date '+%F %H:%M') checkout=$(date -d '+2 days' '+%F 12:00')
answer=$(client issue --building 01 --floor 01 --room 0101 --guest "张三" --register REG-W1 \
    --checkin "$checkin" --checkout "$checkout") || fail "issue: $answer"
grep -q '<ResultCode>200</ResultCode><ResultMessage>发卡成功</ResultMessage><CardNo>1</CardNo>' <<<"$answer" ||
    fail "issue answered: $answer"
answer=$(client read) || fail "read: $answer"
grep -q '<ResultCode>200</ResultCode><ResultMessage>读卡成功</ResultMessage><CardNo>1</CardNo>' <<<"$answer" ||
    fail "read answered: $answer"
answer=$(client erase) || fail "erase: $answer"
grep -q '<ResultCode>200</ResultCode>' <<<"$answer" || fail "erase answered: $answer"

# The same service over FIAS, its link in GBK: a PMS asks for a key.
"$linux/encoder-sim" --dir "$app/encoder" blank >/dev/null
fias_day() { date -d "$1" +%y%m%d; }
answer=$("$linux/kestavel-client" --port "$fias_port" --timeout 60 fias --encoding GBK \
    "KR|K#1|KC1|KTN|RN0103|G#REG-W3|GN王五|GA$(fias_day today)|GD$(fias_day '+2 days')|DT12:00|" 2>&1) ||
    fail "FIAS key request: $answer"
grep -q '^< LR|RIKR|' <<<"$answer" || fail "FIAS handshake: $answer"
grep -q '^< KA|ASOK|CT发卡成功|KC1|' <<<"$answer" || fail "FIAS key answered: $answer"

# Closing the window asks for the password: the service goes on.
"$wine" taskkill /im Kestavel.exe >/dev/null 2>&1 || true
sleep 3
kill -0 "$kestavel" 2>/dev/null || fail "closing the window stopped Kestavel without the password"

# A slow card, then the end of the session while it is being written: the
# request is answered, and by the time Kestavel agrees to the session's end
# (after which Windows may end it at any moment) it has gone down.
"$linux/encoder-sim" --dir "$app/encoder" blank >/dev/null
"$linux/encoder-sim" --dir "$app/encoder" slow IssueKey 3000 >/dev/null
client issue --room 0102 --guest "李四" --register REG-W2 --checkin "$checkin" --checkout "$checkout" \
    >"$work/slow.out" 2>&1 &
slow=$!
for _ in $(seq 100); do grep -q "IssueCard" "$log" 2>/dev/null && grep -q "0102" "$log" && break; sleep 0.1; done
sleep 1
query=$("$wine" "$win/test-programs/query-end-session.exe" Kestavel.exe "Z:$log" "Kestavel stopped" 2>&1 | tr -d '\r') &&
    true
[ "$query" = "agreed, done" ] || fail "asked whether the session may end: $query"
wait "$slow" || fail "the request under way at the end of the session: $(cat "$work/slow.out")"
grep -q '<ResultCode>200</ResultCode>' "$work/slow.out" || fail "the request under way got: $(cat "$work/slow.out")"
for _ in $(seq 150); do kill -0 "$kestavel" 2>/dev/null || break; sleep 0.2; done
kill -0 "$kestavel" 2>/dev/null && fail "Kestavel.exe still runs after agreeing to the end of the session"

# A first start as the installer leaves it: Option.ini holds no password.
# Closing the window asks for a new one (twice), saves it and goes down.
first_port=$(free_port)
start_in_folder first "[SysOption]\\r\\nDoorlockPortNo=$first_port\\r\\n"
first=$work/first first_pid=$started_pid first_log=$started_log
for _ in $(seq 300); do grep -q "The listener listens on port $first_port" "$first_log" 2>/dev/null && break; sleep 0.2; done
# Closing is asked of the window: only once it is shown (it listens a moment before).
"$wine" "$win/test-programs/query-end-session.exe" --shown Kestavel.exe >/dev/null 2>&1 ||
    fail "the first start shows no window: $(cat "$first_log" 2>/dev/null)"
"$wine" taskkill /im Kestavel.exe >/dev/null 2>&1 || true
type_keys() { "$wine" "$win/test-programs/type-into-window.exe" "$@" >/dev/null 2>&1; }
type_keys "设置管理员密码" $'前台 desk\t前台 desk\n' || fail "closing at the first start asked for no new password"
type_keys "提示" $'\n' || fail "setting the first password showed no message"
for _ in $(seq 150); do kill -0 "$first_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$first_pid" 2>/dev/null && fail "Kestavel.exe did not close once the first password was set"
grep -q "The administrator password was set" "$first_log" || fail "the log does not say the first password was set"
grep -q "^Password=" "$first/Option.ini" || fail "the first password was not saved: $(cat "$first/Option.ini")"
iconv -f GBK -t UTF-8 "$first/Option.ini" | grep -q "前台" && fail "the password is in Option.ini in the clear"

# Afterwards, from Linux.
[ "$(option_without_password)" = "$option_before" ] || fail "Option.ini was changed"
grep -q '^Password=admin' "$app/Option.ini" && fail "the plain password was not put into its stored form at start"
[ "$(sqlite "SELECT group_concat(HOLDER||':'||STATUS, ' ') FROM (SELECT * FROM CardInfo ORDER BY CARDNO)")" = "张三:3 王五:1 李四:1" ] ||
    fail "CardInfo: $(sqlite 'SELECT CARDNO, HOLDER, STATUS FROM CardInfo')"
[ "$(sqlite3 "$app/Client.mdb" "SELECT group_concat(RegisterId||':'||RoomNo, ' ') FROM T_IssueCardRecord")" = \
  "REG-W1:01010101 REG-W3:0103 REG-W2:0102" ] || fail "Client.mdb: $(sqlite3 "$app/Client.mdb" .dump)"
for line in "The listener listens on port $port" "code page CP936" "FIAS link: listening on port $fias_port"; do
    grep -qF "$line" "$log" || fail "the log lacks: $line"
done
iconv -f GBK -t UTF-8 "$log" | grep -q "张三" || fail "the log (code page 936) does not name the guest"

# A program folder whose path holds Chinese characters (Kestavel.exe's own,
# no KESTAVEL_HOME): the log is written there as every other file is, and
# Client.mdb keeps its records across two starts (the second finds the file
# and uses it, rather than taking it for missing).
chinese=$work/门锁
cp -r "$app" "$chinese"
rm -f "$chinese/Client.mdb" "$chinese"/*.LOG
chinese_port=$(free_port)
printf '[DoorlockOption]\r\nSaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n[SysOption]\r\nPassword=admin\r\nDoorlockPortNo=%s\r\n' \
    "$chinese_port" > "$chinese/Option.ini"
chinese_log=$chinese/$(date +%Y%m%d).LOG
for start in 1 2; do
    seen=0
    [ -f "$chinese_log" ] && seen=$(wc -l < "$chinese_log")
    (cd "$chinese" && READER_SIM_DIR="Z:$chinese/encoder" exec "$wine" "$chinese/Kestavel.exe" >"$work/chinese.out" 2>&1) &
    chinese_pid=$!
    pids+=($chinese_pid)
    for _ in $(seq 300); do
        tail -n +"$((seen + 1))" "$chinese_log" 2>/dev/null | grep -q "The listener listens on port $chinese_port" && break
        sleep 0.2
    done
    tail -n +"$((seen + 1))" "$chinese_log" 2>/dev/null | grep -q "The listener listens on port $chinese_port" ||
        fail "Kestavel.exe in a folder named 门锁 (start $start) writes no log: $(ls "$chinese" | tr '\n' ' ')"
    "$linux/encoder-sim" --dir "$chinese/encoder" blank >/dev/null
    answer=$("$linux/kestavel-client" --port "$chinese_port" --timeout 60 issue --building 01 --floor 01 --room 0102 \
        --guest "李四" --checkin "$(date '+%F %H:%M')" --checkout "$(date -d '+2 days' '+%F 12:00')") || true
    grep -q '<ResultCode>200</ResultCode>' <<<"$answer" || fail "an issue in the folder 门锁 (start $start): $answer"
    kill "$chinese_pid" 2>/dev/null || true
    wait "$chinese_pid" 2>/dev/null || true
done
records=$(sqlite3 "$chinese/Client.mdb" 'SELECT count(*) FROM T_IssueCardRecord' 2>&1)
[ "$records" = 2 ] || fail "Client.mdb in the folder 门锁 holds $records issue records after two starts, not 2: $(iconv -f GBK -t UTF-8 "$chinese_log" 2>&1 | tail -n 20)"
iconv -f GBK -t UTF-8 "$chinese_log" | grep -q "already exists" && fail "the second start in 门锁 took Client.mdb for missing"

if [ "$failures" -ne 0 ]; then
    echo "--- Kestavel.exe's log"; iconv -f GBK -t UTF-8 "$log" || cat "$log"
    echo "Kestavel.exe under wine64: $failures failed"; exit 1
fi
echo "Kestavel.exe under wine64: ok"
