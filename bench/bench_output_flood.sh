#!/usr/bin/env bash
# Output floods: a request CALLs a batch on the share that TYPEs a file to
# korvane's screen and log, as a batch planted there could. Cases:
#   64 MiB without a line end
#   300 MiB without a line end
#   200,000 short lines
# For each: the time from the request's arrival to its deletion, korvane's
# peak resident memory (VmHWM) over its whole run, and what the run added to
# the log. korvane is started afresh for each case, as a service. A case
# that has not ended after KORVANE_FLOOD_LIMIT seconds (default 600) is cut
# off and shown with the time and memory it had reached.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build/bench}
bin=$(cd "$BUILD_DIR/bin" && pwd)
limit=${KORVANE_FLOOD_LIMIT:-600}
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
now_ns() { date +%s%N; }

run_case() {
  local label=$1 maker=$2 c t0 t1 log_before log_after hwm end cut=
  c=$tmp/$label
  mkdir -p "$c/REQ" "$c/JOBS" "$c/d"
  printf 'REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D\r\nLOGFILE C:\\KORVANE.LOG\r\n' > "$c/KORVANE.CFG"
  printf '@ECHO OFF\r\nTYPE D:\\FLOOD.TXT\r\n' > "$c/JOBS/FLOOD.BAT"
  "$maker" > "$c/d/FLOOD.TXT"
  : > "$c/KORVANE.LOG"
  (cd "$c" && KORVANE_DRIVE_D="$c/d" exec "$bin/korvane" </dev/null >/dev/null 2>&1) &
  pid=$!
  sleep 1
  log_before=$(stat -c %s "$c/KORVANE.LOG")
  printf 'CALL C:\\JOBS\\FLOOD.BAT\r\n' > "$c/LAN00001.part"
  t0=$(now_ns)
  mv "$c/LAN00001.part" "$c/REQ/LAN00001.REQ"
  end=$((t0 + limit * 1000000000))
  while [ -e "$c/REQ/LAN00001.REQ" ]; do
    sleep 0.02
    if [ "$(now_ns)" -gt "$end" ]; then cut="   (cut off: not carried out within ${limit} s)"; break; fi
  done
  t1=$(now_ns)
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  if [ -n "$cut" ]; then
    # korvane takes SIGTERM at its next poll only: it and its interpreters
    # (its children, by pid) are killed.
    local kids
    kids=$(cat /proc/"$pid"/task/*/children 2>/dev/null || true)
    kill -9 "$pid" $kids 2>/dev/null || true
  else
    kill "$pid"
  fi
  wait "$pid" 2>/dev/null || true
  pid=
  log_after=$(stat -c %s "$c/KORVANE.LOG")
  printf '  %-32s %8.2f s   korvane peak %7d KiB   log +%9d bytes%s\n' "$label" \
    "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print (b - a) / 1e9 }')" "$hwm" $((log_after - log_before)) "$cut"
  rm -rf "$c"
}

no_end_64() { head -c $((64 << 20)) /dev/zero | tr '\0' 'x'; }
no_end_300() { head -c $((300 << 20)) /dev/zero | tr '\0' 'x'; }
short_lines() { seq -f 'line %g' 1 200000 | sed 's/$/\r/'; }

echo "output floods through korvane (time to carry out the request, korvane's peak memory, log growth):"
run_case "64 MiB without a line end" no_end_64
run_case "300 MiB without a line end" no_end_300
run_case "200,000 short lines" short_lines
