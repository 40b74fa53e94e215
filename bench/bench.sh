#!/usr/bin/env bash
# Every figure of the benchmarks with its goal beside it: the service on
# tmpfs and on the disk, over FreeTDS and tds-sim, many clients at once and
# for a while, and an installation ten years old beside a new one.
#   build/bench/bench [SOAK_SECONDS]   (default 60; the goal is stated for 600)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
soak=${1:-60}
section() { printf '\n== %s\n' "$1"; }
section "tmpfs: IssueCard and ReadCard beside a bare loopback exchange"
TMPDIR=/dev/shm "$here/bench_requests" 300
section "disk ($(df -P "${TMPDIR:-/tmp}" | awk 'NR==2 {print $1}')): the same, and the flushes each costs"
"$here/bench_requests" 200
section "disk, with the local records kept (SaveDoorlockRecord=1): 1,000,000 rooms in T_Room beside none"
"$here/bench_requests" 200 --rooms 0 | grep -E 'IssueCard \(|fsync'
"$here/bench_requests" 200 --rooms 1000000 | grep -E 'IssueCard \(|fsync'
section "FreeTDS and tds-sim: round trips and connections"
"$here/bench_requests" 200 --tds
section "a fair door: 20 and 50 clients at once (tmpfs)"
TMPDIR=/dev/shm "$here/bench_requests" 50 --clients 20 | tail -n 1
TMPDIR=/dev/shm "$here/bench_requests" 50 --clients 50 | tail -n 1
section "memory over $soak s of 20 clients (tmpfs)"
TMPDIR=/dev/shm "$here/bench_requests" 50 --clients 20 --soak "$soak" | sed -n '/resident memory/,$p'
section "an installation ten years old beside a new one (Wardlen's exports, tmpfs)"
TMPDIR=/dev/shm "$here/bench_session" 200
