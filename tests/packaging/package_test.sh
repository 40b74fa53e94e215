#!/usr/bin/env bash
# The Debian package as a hotel's IT person gets it: build it, look inside,
# check the systemd unit, then run the installed service from an unpacked
# root and issue, read and erase a card with the installed tools.
# Usage: package_test.sh BUILD_DIR (contents|run)
set -euo pipefail
build=$1 what=$2
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
pid=

fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/kestavel_*_*.deb)
[[ $(basename "$deb") =~ ^kestavel_[0-9.]+_$(dpkg --print-architecture)\.deb$ ]] || fail "package name $(basename "$deb")"
root=$work/root
dpkg-deb -x "$deb" "$root"

if [ "$what" = contents ]; then
    listing=$(dpkg-deb -c "$deb")
    for path in usr/lib/kestavel/kestavel usr/lib/kestavel/libWardlen.so usr/lib/kestavel/simulated-reader/libReader.so \
                usr/lib/kestavel/Wardlen.ini usr/lib/kestavel/kestavel-client usr/lib/kestavel/encoder-sim \
                usr/lib/kestavel/lockdb-sim usr/bin/kestavel usr/bin/kestavel-client \
                usr/lib/systemd/system/kestavel.service usr/share/doc/kestavel/README.md \
                usr/share/doc/kestavel/protocol.md usr/share/doc/kestavel/settings.md \
                usr/share/doc/kestavel/result-codes.md usr/share/doc/kestavel/service.md \
                usr/share/doc/kestavel/copyright usr/share/doc/kestavel/changelog.Debian.gz \
                usr/share/kestavel/Option.ini; do
        grep -q " \./$path\( \|$\)" <<<"$listing" || fail "$path missing from the package"
    done
    # The installed README's links lead to the documents beside it; the vendor's header is there.
    grep -q ' \./usr/share/doc/kestavel/ReaderDriver\.h\( \|$\)' <<<"$listing" || fail "ReaderDriver.h is not shipped"
    for link in $(grep -o '](\(docs/\)\?[a-z-]*\.md' "$root/usr/share/doc/kestavel/README.md" | cut -c3- | sort -u); do
        [ -e "$root/usr/share/doc/kestavel/$link" ] || fail "the installed README.md links to $link, which is not installed beside it"
    done
    control=$(dpkg-deb -f "$deb")
    grep -q '^Depends:.*libqt6widgets6' <<<"$control" || fail "no Qt dependency: $control"
    grep -q '^Depends:.*libsodium' <<<"$control" || fail "no libsodium dependency"
    grep -q 'SIMULATED card encoder driver' <<<"$control" || fail "the simulated driver is not named"
    # Never where Wardlen loads the vendor's driver from, and never switched on by the unit.
    ! grep -q ' \./usr/lib/kestavel/libReader\.so' <<<"$listing" || fail "the simulated driver lies beside libWardlen.so"
    ! grep -q 'READER_SIM_DIR' "$root/usr/lib/systemd/system/kestavel.service" ||
        fail "the unit switches the simulated encoder on"
    postinst=$(dpkg-deb -I "$deb" postinst)
    grep -q 'adduser --system' <<<"$postinst" || fail "postinst creates no system user"
    grep -q 'install -o kestavel -g kestavel -m 0600 /usr/share/kestavel/Option.ini' <<<"$postinst" ||
        fail "postinst creates no Option.ini for the service alone"
    # postinst as dpkg runs it, on a machine with systemd (a /run of its own
    # in a mount namespace) and stand-ins for what it would change: an
    # upgrade restarts the running service, a first installation does not.
    stub=$work/stub
    mkdir -p "$stub"
    printf '#!/bin/sh\nexit 0\n' > "$stub/getent"
    printf '#!/bin/sh\nexit 0\n' > "$stub/install"
    printf '#!/bin/sh\necho "$*" >> "%s/systemctl.calls"\nexit 0\n' "$work" > "$stub/systemctl"
    chmod +x "$stub/getent" "$stub/install" "$stub/systemctl"
    dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$work" ./postinst
    for run in "upgrade:0.9.0" "install:"; do
        rm -f "$work/systemctl.calls"
        said=$(unshare -m sh -c 'mount -t tmpfs none /run && mkdir -p /run/systemd/system && PATH="$0:$PATH" sh "$1" configure "$2"' \
                   "$stub" "$work/postinst" "${run#*:}" 2>&1) || fail "postinst ($run) failed: $said"
        calls=$(cat "$work/systemctl.calls" 2>/dev/null || true)
        if [ "${run%%:*}" = upgrade ]; then
            grep -q '^try-restart kestavel.service$' <<<"$calls" || fail "an upgrade does not restart the running service: $calls"
            grep -q 'restarted with the new version' <<<"$said" || fail "an upgrade does not say it restarted the service: $said"
        else
            grep -q 'try-restart' <<<"$calls" && fail "a first installation restarted a service: $calls"
            grep -q '^enable kestavel.service$' <<<"$calls" || fail "a first installation does not enable the service: $calls"
        fi
    done
    zcat "$root/usr/share/doc/kestavel/changelog.Debian.gz" | head -n 1 | grep -q "^kestavel ($(dpkg-deb -f "$deb" Version))" ||
        fail "the changelog does not start with this version"
    # The unit as installed, checked by systemd itself (its program taken from the unpacked root).
    unit=$root/usr/lib/systemd/system/kestavel.service
    grep -q '^User=kestavel$' "$unit" || fail "the unit does not run as kestavel"
    grep -q '^Environment=KESTAVEL_HOME=/var/lib/kestavel$' "$unit" || fail "no program folder"
    grep -q '^Restart=on-failure$' "$unit" || fail "not restarted on failure"
    grep -q '^KillSignal=SIGTERM$' "$unit" || fail "not stopped by SIGTERM"
    grep -q '^StartLimitBurst=' "$unit" || fail "a failing service would be restarted for ever"
    sed "s#/usr/lib/kestavel/#$root/usr/lib/kestavel/#" "$unit" > "$work/kestavel.service"
    systemd-analyze verify "$work/kestavel.service" || fail "systemd-analyze verify"
    # Sandboxed as tightly as the service allows: systemd's own measure.
    exposure=$(systemd-analyze security --offline=true "$work/kestavel.service" 2>/dev/null |
               sed -n 's/.*Overall exposure level for kestavel.service: \([0-9.]*\).*/\1/p')
    [ -n "$exposure" ] && awk -v e="$exposure" 'BEGIN { exit !(e <= 5.0) }' ||
        fail "the unit's exposure is ${exposure:-unknown}, above 5.0 (systemd-analyze security)"
    grep -q '^UMask=0027$' "$unit" || fail "the unit's files are readable by others"
    echo "package contents and unit: ok"
    exit 0
fi

# Run the installed programs only: no build folder on any search path.
bin=$root/usr/lib/kestavel
home=$work/home
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
export KESTAVEL_HOME=$home WARDLEN_HOME=$home READER_SIM_DIR=$home/encoder LANG=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM LD_LIBRARY_PATH
libraries=$(ldd "$bin/kestavel")
grep -q "$bin/libWardlen.so" <<<"$libraries" || fail "the installed kestavel does not use the installed library"
"$bin/lockdb-sim" init "$home" >/dev/null 2>&1
"$bin/encoder-sim" blank >/dev/null
# The Option.ini postinst installs, administered headless as docs/service.md says.
install -m 0600 "$root/usr/share/kestavel/Option.ini" "$home/Option.ini"
sed -i "s/^DoorlockPortNo=.*/DoorlockPortNo=$port/; s/^SaveDoorlockRecord=.*/SaveDoorlockRecord=1/" "$home/Option.ini"
echo 'front desk 7' | "$bin/kestavel" --set-password >/dev/null || fail "kestavel --set-password"
"$bin/kestavel" --set Server=127.0.0.1 --set SoftwareName=kpa >/dev/null || fail "kestavel --set"
settings=$("$bin/kestavel" --show-settings) || fail "kestavel --show-settings"
grep -qx 'Server=127.0.0.1    ; Option.ini' <<<"$settings" || fail "the settings: $settings"
grep -qx 'Password=(set, not shown)    ; Option.ini' <<<"$settings" || fail "the settings do not say a password is set: $settings"
grep -q '^Password=\$argon2id\$' "$home/Option.ini" || fail "the password is not stored in its salted form"
[ "$(stat -c %a "$home/Option.ini")" = 600 ] || fail "Option.ini is readable by others"
"$bin/kestavel" > "$work/stdout" 2> "$work/stderr" &
pid=$!
listening=no
for _ in $(seq 300); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && { listening=yes; break; }
    kill -0 "$pid" 2>/dev/null || fail "kestavel ended: $(cat "$work/stderr")"
    sleep 0.1
done
[ "$listening" = yes ] || fail "kestavel does not listen after 30 s: $(cat "$work/stderr" "$home"/*.LOG)"
client=("$bin/kestavel-client" --port "$port")
# As installed, with no vendor driver in place: every card is refused, even
# with an encoder folder named, and the log says why.
answer=$("${client[@]}" issue --building 01 --floor 01 --room 0102 --guest 张三 \
    --checkin "2026-01-05 14:00" --checkout "2040-01-07 12:00") || true
grep -q '<ResultCode>500</ResultCode>' <<<"$answer" || fail "issued without an encoder driver: $answer"
[ -z "$("$bin/lockdb-sim" cards "$home" 2>/dev/null | tail -n +2)" ] || fail "a card was recorded without an encoder driver"
grep -q "Wardlen: The encoder driver cannot be used: there is no encoder driver $bin/libReader.so" "$home"/*.LOG ||
    fail "the log does not say the driver is missing: $(cat "$home"/*.LOG)"
# Trying the package as service.md says: the simulated driver put in place by hand.
ln -s simulated-reader/libReader.so "$bin/libReader.so"
answer=$("${client[@]}" issue --building 01 --floor 01 --room 0102 --guest 张三 \
    --checkin "2026-01-05 14:00" --checkout "2040-01-07 12:00") || true
grep -q '<ResultCode>200</ResultCode>' <<<"$answer" || fail "issue: $answer $(cat "$home"/*.LOG)"
answer=$("${client[@]}" read) || true
grep -q '<ResultCode>200</ResultCode><ResultMessage>读卡成功</ResultMessage><CardNo>1</CardNo>' <<<"$answer" ||
    fail "read: $answer"
answer=$("${client[@]}" erase) || true
grep -q '<ResultCode>200</ResultCode>' <<<"$answer" || fail "erase: $answer"
cards=$("$bin/lockdb-sim" cards "$home" 2>/dev/null)
grep -q '^1 *3 *张三' <<<"$cards" || fail "the lock database: $cards"
kill -TERM "$pid"
wait "$pid" || fail "kestavel ended with status $?"
pid=
grep -q 'Kestavel stopped' "$home"/*.LOG || fail "no stop line"
echo "installed service: ok"
