# Sourced by the tests (and scripts/render-windows) that run Windows programs with a window under wine64:
# a private Wine prefix in a folder of its own, code page 936, an X display
# of its own (Xvfb), and everything started here ended on exit.
# Sets: wine, work, failures; gives fail, free_port, start_display.
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || { echo "FAIL: $wine is missing (scripts/install-deps installs wine64)"; exit 1; }
work=$(mktemp -d)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=zh_CN.UTF-8
pids=()
cleanup() {
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# An X display for the windows, and a Wine prefix made on it.
start_display() {
    local display=:$((100 + RANDOM % 800))
    Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=$display
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
    "$wine" wineboot --init >/dev/null 2>&1 || true
}
