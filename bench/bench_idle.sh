#!/usr/bin/env bash
# Idle processor time over 20 s, from /proc/<pid>/schedstat (time on a
# processor in ns; for korvane, with the korvane-cmd it keeps started ahead,
# which waits on a socket), all sides in the same window:
#   korvane on an empty request folder and on one beside 10,000 unrelated
#   files, each beside `inotifywait -m -e <korvane's own event set>` on the
#   same folder (the reference: the kernel's notices and nothing more);
#   korvane on a folder that is not there yet (the 100 ms scan);
#   korvane-busypoll (idle waiting turned off).
# Goal: korvane within 0.005 % of a core on both local folders.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build/bench}
bin=$(cd "$BUILD_DIR/bin" && pwd)
seconds=${KORVANE_IDLE_SECONDS:-20}
# The notices korvane asks for on its request folder (platform/posix/watch.cc).
events=${KORVANE_IDLE_EVENTS:-create,moved_to,close_write,attrib,delete,moved_from,delete_self,move_self}
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

site() {  # site <name> <request dir>: a C: folder with KORVANE.CFG
  mkdir -p "$tmp/$1/REQ"
  printf 'REQUEST-DIR %s\r\n' "$2" > "$tmp/$1/KORVANE.CFG"
}
start() {  # start <folder> <binary>: korvane as a service, no keyboard
  (cd "$1" && exec "$2" </dev/null >/dev/null 2>&1) &
  pids+=($!)
}
watcher() {  # watcher <folder>: the reference
  inotifywait -m -q -e "$events" "$1" >/dev/null 2>&1 &
  pids+=($!)
}
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
# korvane with the interpreter it keeps started ahead (its children).
tree_ns() {
  local total kid
  total=$(cpu_ns "$1")
  for kid in $(cat "/proc/$1/task/$1/children" 2>/dev/null); do total=$((total + $(cpu_ns "$kid"))); done
  echo "$total"
}
show() {  # show <label> <ns>
  awk -v l="$1" -v ns="$2" -v s="$seconds" \
    'BEGIN { printf "  %-48s %10.3f ms  %8.4f %% of one core\n", l, ns / 1e6, ns / (s * 1e9) * 100 }'
}

site empty 'C:\REQ'
site full 'C:\REQ'
(cd "$tmp/full/REQ" && seq -f 'F%07g.DAT' 1 10000 | xargs touch)
site scan 'C:\NOTYET'
start "$tmp/empty" "$bin/korvane"; k_empty=${pids[-1]}
watcher "$tmp/empty/REQ"; w_empty=${pids[-1]}
start "$tmp/full" "$bin/korvane"; k_full=${pids[-1]}
watcher "$tmp/full/REQ"; w_full=${pids[-1]}
start "$tmp/scan" "$bin/korvane"; k_scan=${pids[-1]}
site busy 'C:\REQ'
start "$tmp/busy" "$bin/korvane-busypoll"; k_busy=${pids[-1]}
sleep 2  # start-up (the first full listing) is not idle
all=("$k_empty" "$w_empty" "$k_full" "$w_full" "$k_scan" "$k_busy")
declare -A before
for p in "${all[@]}"; do before[$p]=$(tree_ns "$p"); done
sleep "$seconds"
declare -A used
for p in "${all[@]}"; do used[$p]=$(( $(tree_ns "$p") - before[$p] )); done

echo "idle processor time over $seconds s, no requests (inotifywait -e $events):"
show "korvane, empty local folder" "${used[$k_empty]}"
show "inotifywait on the same folder" "${used[$w_empty]}"
show "korvane, local folder beside 10,000 files" "${used[$k_full]}"
show "inotifywait on the same folder" "${used[$w_full]}"
show "korvane, folder not there yet (100 ms scan)" "${used[$k_scan]}"
show "korvane-busypoll (passes without pause)" "${used[$k_busy]}"
