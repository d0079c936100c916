#!/usr/bin/env bash
# korvane beside a one-process peer and the floor, in the same run, on each
# file system the machine allows:
#   korvane  the real korvane and korvane-cmd, run as a service
#   peer     bench/one_process_peer.py: the same job in one process (inotify,
#            read the request, copy into an unnamed file, fdatasync, link,
#            fsync the file, fsync the folder, unlink the request)
#   floor    korvane-request-floor (bench/request_floor.cc): the durable copy
#            and the request's unlink alone, no process, no watch, no reading
# Requests are of one COPY of a 4 KiB file each. Cases: 1,000 and 10,000
# queued into empty folders, and 1,000 queued beside 10,000 unrelated files
# in the request and destination folders; each on all processors and on two
# (taskset -c 0,1: korvane, its interpreters, the peer and the floor alike).
# Every side has folders of its own, made before any side of the case runs,
# and is timed from a synced disk: korvane and the peer from the moment the
# requests are moved in to the deletion of the last, the floor by itself.
# Printed: milliseconds per request, medians of KORVANE_BENCH_ROUNDS rounds
# (default 3; the sides take turns at going first), korvane's time over the
# peer's, and each one's time less the floor's.
# Then korvane's resident memory after a backlog of 100,000 requests
# (KORVANE_PEER_BACKLOG; 0 leaves it out), on tmpfs.
# File systems (KORVANE_PEER_FS, default "root tmpfs ext4j xfs"; "" runs only
# the backlog): a folder under /var/tmp, /dev/shm (or a tmpfs of our own), and, as root with loop
# devices, an ext4 with a journal and an xfs made on loop devices of a file
# in /var/tmp (xfsprogs installed from the distribution when mkfs.xfs is
# missing). One that cannot be had is said and passed over.
# KORVANE_PEER_CASES ("n extra" pairs, comma-separated) and KORVANE_PEER_CPUS
# ("all" and processor lists, blank-separated) narrow the run.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build/bench}
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$BUILD_DIR/bin" && pwd)
floor_bin=$(cd "$BUILD_DIR" && pwd)/bench/korvane-request-floor
peer=$here/one_process_peer.py
rounds=${KORVANE_BENCH_ROUNDS:-3}
filesystems=${KORVANE_PEER_FS-root tmpfs ext4j xfs}
cases=${KORVANE_PEER_CASES:-1000 0,10000 0,1000 10000}
cpu_sets=${KORVANE_PEER_CPUS:-all 0,1}
backlog=${KORVANE_PEER_BACKLOG:-100000}
# Request names have five digits: 100,000 different ones.
[ "$backlog" -le 100000 ] || { echo "KORVANE_PEER_BACKLOG: at most 100000" >&2; exit 2; }

scratch=$(mktemp -d /var/tmp/korvane-peer-XXXXXX)
pids=()
shm_dirs=()
mounts=()
loops=()
cleanup() {
  local p m l
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # korvane's interpreters end with it, a moment after it: the mount is
  # busy until they have.
  for m in "${mounts[@]}"; do
    for _ in $(seq 50); do umount "$m" 2>/dev/null && break; sleep 0.1; done
  done
  for l in "${loops[@]}"; do losetup -d "$l" 2>/dev/null || true; done
  for m in "${shm_dirs[@]}"; do rm -rf "$m"; done
  rm -rf "$scratch"
}
trap cleanup EXIT
# A run stopped (Ctrl-C, timeout) still unmounts its loop devices and removes
# its folders: bash runs the EXIT trap only on an exit of its own.
trap 'exit 130' INT TERM HUP
now_ns() { date +%s%N; }

# Sets `base` to a folder on file system `fs`; fails (with a line on stderr)
# when the machine does not allow it.
base_on() {
  local fs=$1 dir=$scratch/$1 dev
  case $fs in
    root) mkdir -p "$dir" ;;
    tmpfs)
      if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
        dir=$(mktemp -d /dev/shm/korvane-peer-XXXXXX)
        shm_dirs+=("$dir")
      else
        mkdir -p "$dir" && mount -t tmpfs -o size=4g tmpfs "$dir" && mounts+=("$dir") || return 1
      fi ;;
    ext4j | xfs)
      [ "$(id -u)" = 0 ] && command -v losetup >/dev/null || { echo "  $fs: needs root and losetup" >&2; return 1; }
      if [ "$fs" = xfs ] && ! command -v mkfs.xfs >/dev/null; then
        (apt-get install -y -q xfsprogs >/dev/null 2>&1 || { apt-get update -q >/dev/null 2>&1 && apt-get install -y -q xfsprogs >/dev/null 2>&1; }) ||
          { echo "  xfs: mkfs.xfs missing and xfsprogs could not be installed" >&2; return 1; }
      fi
      truncate -s 8G "$scratch/$fs.img"
      dev=$(losetup -f --show "$scratch/$fs.img") || { echo "  $fs: no loop device" >&2; return 1; }
      loops+=("$dev")
      if [ "$fs" = xfs ]; then mkfs.xfs -q "$dev" >/dev/null; else mkfs.ext4 -q -O has_journal "$dev"; fi
      mkdir -p "$dir" && mount "$dev" "$dir" || { echo "  $fs: cannot mount a loop device" >&2; return 1; }
      mounts+=("$dir") ;;
    *) echo "  $fs: unknown file system" >&2; return 1 ;;
  esac
  base=$dir
}

# Writes `n` sources F00001.BIN.. into folder $1 (4 KiB each) and, for a
# site $2, n requests into $2/TMP and `extra` unrelated files into REQ and OUT.
make_sources() {
  python3 - "$1" "$2" <<'EOF'
import os, sys
folder, n = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
block = os.urandom(4096)
for i in range(1, n + 1):
    with open(os.path.join(folder, "F%05d.BIN" % i), "wb") as f:
        f.write(block)
EOF
}
make_site() {
  python3 - "$@" <<'EOF'
import os, sys
site, n, extra, one_source = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"
for sub in ("REQ", "OUT", "TMP"):
    os.makedirs(os.path.join(site, sub), exist_ok=True)
with open(os.path.join(site, "KORVANE.CFG"), "wb") as f:
    f.write(b"REQUEST-DIR C:\\REQ\r\nVALID-DRIVES D\r\n")
for i in range(1, n + 1):
    src = 1 if one_source else i
    # A request's name has five digits: the 100,000th is LAN00000.REQ.
    with open(os.path.join(site, "TMP", "LAN%05d.REQ" % (i % 100000)), "wb") as f:
        f.write(b"COPY D:\\FILES\\F%05d.BIN C:\\OUT\\F%05d.BIN\r\n" % (src, i))
for sub in ("REQ", "OUT"):
    for i in range(1, extra + 1):
        open(os.path.join(site, sub, "U%05d.DAT" % i), "wb").close()
EOF
}

# Moves the queued requests of TMP into REQ, as many at a time as a command
# line holds (100,000 names do not fit in one).
move_in() { find "$1/TMP" -maxdepth 1 -name 'LAN*.REQ' -print0 | sort -z | xargs -0 mv -t "$1/REQ" --; }
requests_left() { find "$1/REQ" -maxdepth 1 -name 'LAN*' -print -quit; }

# The processors a side runs on: a taskset prefix, or nothing for all.
pin() { [ "$cpus" = all ] || echo taskset -c "$cpus"; }

# Each side prints the nanoseconds its n requests took.
korvane_side() {
  local site=$1 n=$2 pid t0 t1 last
  last=$(printf 'LAN%05d.REQ' $((n % 100000)))
  (cd "$site" && KORVANE_DRIVE_D="$src" exec $(pin) "$bin/korvane" </dev/null >/dev/null 2>&1) &
  pid=$!
  pids+=("$pid")
  sleep 1
  sync
  t0=$(now_ns)
  move_in "$site"
  while [ -e "$site/REQ/$last" ]; do sleep 0.005; done
  while [ -n "$(requests_left "$site")" ]; do sleep 0.005; done
  t1=$(now_ns)
  [ -z "${rss_out:-}" ] || awk '/^VmRSS|^VmHWM/ {print $1, $2}' "/proc/$pid/status" >"$rss_out"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo $((t1 - t0))
}
peer_side() {
  local site=$1 n=$2 pid t0 t1
  $(pin) python3 "$peer" "$site/REQ" "$n" "C=$site" "D=$src" &
  pid=$!
  pids+=("$pid")
  sleep 0.5
  sync
  t0=$(now_ns)
  move_in "$site"
  wait "$pid"
  t1=$(now_ns)
  echo $((t1 - t0))
}
floor_side() {
  local site=$1 n=$2
  move_in "$site"
  sync
  $(pin) "$floor_bin" "$site/REQ" "$src/FILES" "$site/OUT" "$n"
}

copied() { find "$1/OUT" -maxdepth 1 -name 'F*.BIN' | wc -l; }
median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
per() { awk -v ns="$1" -v n="$2" 'BEGIN { printf "%.3f", ns / 1e6 / n }'; }

# One case on file system folder $base: n requests beside `extra` files.
run_case() {
  local n=$1 extra=$2 r side site ns k p f
  local -A times=()
  for r in $(seq 1 "$rounds"); do
    local order=(korvane peer floor)
    order=("${order[@]:$(((r - 1) % 3))}" "${order[@]:0:$(((r - 1) % 3))}")
    for side in "${order[@]}"; do make_site "$base/site-$side" "$n" "$extra" 0; done
    for side in "${order[@]}"; do
      site=$base/site-$side
      ns=$("${side}_side" "$site" "$n")
      [ "$(copied "$site")" = "$n" ] || { echo "  $side: $(copied "$site") of $n copied" >&2; exit 1; }
      times[$side]+="$ns "
      rm -rf "$site"
    done
  done
  k=$(per "$(tr ' ' '\n' <<<"${times[korvane]}" | grep . | median)" "$n")
  p=$(per "$(tr ' ' '\n' <<<"${times[peer]}" | grep . | median)" "$n")
  f=$(per "$(tr ' ' '\n' <<<"${times[floor]}" | grep . | median)" "$n")
  printf '  %-8s %-5s %-34s korvane %7s  peer %7s  floor %7s   korvane/peer %5.2f   korvane-floor %6.3f  peer-floor %6.3f\n' \
    "$fs" "$cpus" "$(printf "%'d queued" "$n")$([ "$extra" = 0 ] || printf " beside %'d unrelated" "$extra")" \
    "$k" "$p" "$f" "$(awk -v a="$k" -v b="$p" 'BEGIN { print a / b }')" \
    "$(awk -v a="$k" -v b="$f" 'BEGIN { print a - b }')" "$(awk -v a="$p" -v b="$f" 'BEGIN { print a - b }')"
}
most=0
IFS=, read -r -a case_list <<<"$cases"
for c in "${case_list[@]}"; do set -- $c; [ "$1" -le "$most" ] || most=$1; done

echo "korvane, the one-process peer and the floor, ms per request (medians of $rounds rounds; requests of one COPY of 4 KiB):"
for fs in $filesystems; do
  base_on "$fs" || continue
  src=$base/src
  make_sources "$src/FILES" "$most"
  sync
  for cpus in $cpu_sets; do
    for c in "${case_list[@]}"; do
      set -- $c
      run_case "$1" "$2"
    done
  done
  rm -rf "$base"/site-* "$src"
done

if [ "$backlog" -gt 0 ]; then
  base_on tmpfs || exit 0
  src=$base/src
  make_sources "$src/FILES" 1
  site=$base/backlog
  make_site "$site" "$backlog" 0 1
  rss_out=$scratch/rss cpus=all
  ns=$(korvane_side "$site" "$backlog")
  echo "korvane's memory after a backlog of $(printf "%'d" "$backlog") requests (tmpfs, $(per "$ns" "$backlog") ms per request):"
  awk '{printf "  %-8s %8d KiB\n", $1, $2}' "$scratch/rss"
  rss_out=
fi
