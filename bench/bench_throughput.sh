#!/usr/bin/env bash
# Throughput: queued requests of one COPY of a 4 KiB file each, and single
# requests of many COPY lines, each beside a shell loop of one cp per file
# into a folder of the same size, in the same run, the sides taking turns at
# going first. Cases:
#   100, 1,000 and 10,000 queued requests, empty request and destination folders
#   1,000 queued beside 10,000 unrelated files in the request and destination folders
#   one request of 1,000 and one of 10,000 COPY lines
# Figures are milliseconds per request (per line for the single requests).
# korvane's copies are durable when it counts them done: each copy's data is
# flushed (fdatasync), the copy flushed again once named (fsync: its inode)
# and its folder flushed (fsync) before the copy is named done. The cp loop flushes nothing; the "cp + sync -d" loop flushes each
# file's data (one more process per file, still no folder flush). That loop
# runs where it costs less than about 20 s (up to 1,000 files; all cases with
# KORVANE_BENCH_SYNC_ALL=1).
# Beside them, the floor of a durable copy on the same disk (bench_flush_floor:
# the flushes alone, no process), and each korvane figure less that floor, to
# set against the cp loop, which pays none of it.
# Then resident memory: korvane after start and after the 10,000 requests,
# and korvane-cmd copying 10,000 files by one wildcard COPY beside one cp of
# the same files (maximum resident size, /usr/bin/time).
# Each side is timed from a disk with nothing left to write back (sync), so
# that the set-up (10,000 files made anew in each folder) weighs on neither.
# Nothing is deleted until the end: each case has folders of its own. On ext4
# without a journal (this project's machines), a file made within minutes of
# a mass deletion costs up to a millisecond more (the allocator passes over
# every inode freed in the last minutes), which fell on whichever side came
# after a case's clean-up; a run begun within minutes of another's clean-up
# still shows it in its first cases. The end of korvane's side is seen by the last
# request moved in being gone (requests are taken oldest first), then by one
# look for any left: a look at the whole request folder every 20 ms would
# read its 10,000 unrelated names each time, beside korvane's own work there.
# KORVANE_BENCH_ROUNDS (default 1) repeats every case.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build/bench}
bin=$(cd "$BUILD_DIR/bin" && pwd)
rounds=${KORVANE_BENCH_ROUNDS:-1}
sync_all=${KORVANE_BENCH_SYNC_ALL:-0}
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
now_ns() { date +%s%N; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

c=
d=$tmp/d
cases=0
mkdir -p "$d/FILES"
head -c 4096 /dev/urandom > "$tmp/block"
max=10000
for i in $(seq -f '%05g' 1 $max); do cp "$tmp/block" "$d/FILES/F$i.BIN"; done
# Unrelated files: 8.3 names that no request and no copy uses.
mkdir -p "$tmp/unrelated"
for i in $(seq -f '%05g' 1 $max); do : > "$tmp/unrelated/U$i.DAT"; done

# A fresh site of its own: empty folders, or with `extra` unrelated files in
# the request and destination folders.
fresh_site() {
  local extra=$1
  cases=$((cases + 1))
  c=$tmp/site$cases
  mkdir -p "$c/REQ" "$c/OUT" "$c/TMP"
  printf 'REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D\r\n' > "$c/KORVANE.CFG"
  if [ "$extra" -gt 0 ]; then
    (cd "$tmp/unrelated" && ls | head -n "$extra" | xargs cp -t "$c/REQ")
    (cd "$tmp/unrelated" && ls | head -n "$extra" | xargs cp -t "$c/OUT")
  fi
}

start_korvane() {
  (cd "$c" && KORVANE_DRIVE_D="$d" exec "$bin/korvane" </dev/null >/dev/null 2>&1) &
  pid=$!
  sleep 1
}

stop_korvane() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
}

# Moves the requests of TMP into REQ at once and waits until korvane has
# carried them all out; prints the nanoseconds taken.
korvane_side() {
  local t0 t1 names last
  names=("$c/TMP"/LAN*.REQ)
  last=${names[-1]##*/}
  sync  # the set-up's files written back first: they weigh on neither side
  t0=$(now_ns)
  mv -t "$c/REQ" -- "${names[@]}"
  while [ -e "$c/REQ/$last" ]; do sleep 0.02; done
  while [ -n "$(find "$c/REQ" -maxdepth 1 -name 'LAN*' -print -quit)" ]; do sleep 0.02; done
  t1=$(now_ns)
  echo $((t1 - t0))
}

# One cp per file of the first n sources into a folder holding `extra`
# unrelated files; with `flush`, each copy's data is flushed as well.
cp_side() {
  local n=$1 extra=$2 flush=$3 t0 t1 f
  cases=$((cases + 1))
  local to=$tmp/cp$cases
  mkdir -p "$to"
  if [ "$extra" -gt 0 ]; then (cd "$tmp/unrelated" && ls | head -n "$extra" | xargs cp -t "$to"); fi
  local files=()
  for i in $(seq -f '%05g' 1 "$n"); do files+=("$d/FILES/F$i.BIN"); done
  sync
  t0=$(now_ns)
  if [ "$flush" = 1 ]; then
    for f in "${files[@]}"; do cp "$f" "$to/" && sync -d "$to/${f##*/}"; done
  else
    for f in "${files[@]}"; do cp "$f" "$to/"; done
  fi
  t1=$(now_ns)
  echo $((t1 - t0))
}

# Writes n requests of one COPY line each into TMP.
queue_requests() {
  local n=$1 i
  for i in $(seq -f '%05g' 1 "$n"); do
    printf 'COPY D:\\FILES\\F%s.BIN C:\\OUT\\F%s.BIN\r\n' "$i" "$i" > "$c/TMP/LAN$i.REQ"
  done
}

# Writes one request of n COPY lines into TMP.
one_request() {
  local n=$1 i
  for i in $(seq -f '%05g' 1 "$n"); do
    printf 'COPY D:\\FILES\\F%s.BIN C:\\OUT\\F%s.BIN\r\n' "$i" "$i"
  done > "$c/TMP/LAN00001.REQ"
}

ms_per() { awk -v ns="$1" -v n="$2" 'BEGIN { printf "%8.3f", ns / 1e6 / n }'; }

rss_after_start=
rss_after_many=
turn=0
# One case: label, how many copies, unrelated files beside them, and how the
# requests are written (queue_requests or one_request).
run_case() {
  local label=$1 n=$2 extra=$3 writer=$4 k cp_ns sync_ns=- copied flush=0
  if [ "$n" -le 1000 ] || [ "$sync_all" = 1 ]; then flush=1; fi
  for _ in $(seq 1 "$rounds"); do
    fresh_site "$extra"
    "$writer" "$n"
    turn=$((turn + 1))
    if [ $((turn % 2)) -eq 0 ]; then cp_ns=$(cp_side "$n" "$extra" 0); fi
    start_korvane
    [ -n "$rss_after_start" ] || rss_after_start=$(rss_kib "$pid")
    k=$(korvane_side)
    if [ "$n" = 10000 ] && [ "$writer" = queue_requests ]; then rss_after_many=$(rss_kib "$pid"); fi
    stop_korvane
    copied=$(find "$c/OUT" -maxdepth 1 -name 'F*.BIN' | wc -l)
    if [ $((turn % 2)) -eq 1 ]; then cp_ns=$(cp_side "$n" "$extra" 0); fi
    if [ "$flush" = 1 ]; then sync_ns=$(cp_side "$n" "$extra" 1); fi
    local per=$n
    [ "$writer" = one_request ] && per=1
    local beyond=
    if [ -n "$floor" ] && [ "$writer" = queue_requests ]; then
      beyond=$(awk -v ns="$k" -v n="$n" -v f="$floor" 'BEGIN { printf "   korvane less the floor %6.3f", ns / 1e6 / n - f }')
    fi
    printf '  %-44s korvane %s   cp %s   cp+sync -d %s   (%d of %d copied)%s\n' "$label" \
      "$(ms_per "$k" "$per")" "$(ms_per "$cp_ns" "$per")" \
      "$([ "$sync_ns" = - ] && echo '       -' || ms_per "$sync_ns" "$per")" "$copied" "$n" "$beyond"
  done
}

floor=
floor_bin=$(cd "$BUILD_DIR" && pwd)/bench/bench_flush_floor
if [ -x "$floor_bin" ]; then
  sync  # measured on a disk that has the set-up's 20,000 new files written back
  floor=$(TMPDIR=$tmp "$floor_bin" | awk '/at least/ {print $6}')
  echo "the durable sequence alone (bench_flush_floor, same disk): $floor ms per file more than a plain create"
fi
echo "throughput, requests of one COPY of a 4 KiB file (ms per request; the cp loops copy the same files):"
echo "  (korvane's copies are flushed, named, flushed again and their folders flushed before they count; cp flushes nothing,"
echo "   cp+sync -d flushes each file's data, no folder; '-': not run, see the script's head)"
run_case "100 queued" 100 0 queue_requests
run_case "1,000 queued" 1000 0 queue_requests
run_case "10,000 queued" 10000 0 queue_requests
run_case "1,000 queued beside 10,000 unrelated files" 1000 10000 queue_requests
echo "one request of many COPY lines (ms for the whole request):"
run_case "one request of 1,000 lines" 1000 0 one_request
run_case "one request of 10,000 lines" 10000 0 one_request

echo "resident memory of korvane:"
printf '  %-44s %8d KiB\n' "after start" "$rss_after_start" "after 10,000 requests" "$rss_after_many"

echo "maximum resident memory, 10,000 files copied by one command:"
fresh_site 0
kv=$(cd "$c" && KORVANE_DRIVE_D="$d" /usr/bin/time -f %M "$bin/korvane-cmd" /C 'COPY D:\FILES\*.BIN C:\OUT >NUL' 2>&1 >/dev/null | tail -n 1)
mkdir -p "$tmp/cpmem"
cpm=$(/usr/bin/time -f %M cp "$d/FILES/"*.BIN "$tmp/cpmem/" 2>&1 | tail -n 1)
printf '  %-44s %8d KiB\n' "korvane-cmd: COPY D:\\FILES\\*.BIN C:\\OUT" "$kv" "cp FILES/*.BIN (one cp)" "$cpm"
