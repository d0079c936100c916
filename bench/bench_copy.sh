#!/usr/bin/env bash
# COPY beside cp on the same file system, in one run:
#   1. one 1 GiB file (goal: COPY at least 95% of the throughput of cp with
#      the same flushes, cp + sync -d + sync of the folder; plain cp shown too);
#   2. 1,000 files of 4 KiB by a wildcard (goal: COPY no slower than that).
# COPY makes each destination durable before it names it (data flushed,
# folder flushed), so plain cp, which flushes nothing, is no like-for-like
# reference; it stays in the output as the floor.
# Each figure is the best of several alternating runs; dirty pages are
# written out (sync) before every timed run so neither side pays for the
# other's writes. BENCH_DIR chooses the file system (default: $TMPDIR or /tmp);
# BENCH_BIG_MIB the size of the big file.
set -euo pipefail

build=${BUILD_DIR:-build/bench}
cmd=$build/bin/korvane-cmd
[ -x "$cmd" ] || cmd=build/bin/korvane-cmd
[ -x "$cmd" ] || { echo "bench_copy: korvane-cmd not built" >&2; exit 1; }
cmd=$(cd "$(dirname "$cmd")" && pwd)/$(basename "$cmd")

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/korvane-bench-copy.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/c/SRC" "$work/c/CP" "$work/c/KV" "$work/c/MANY" "$work/c/MANYCP" "$work/c/MANYKV"
export KORVANE_DRIVE_C=$work/c
cd "$work/c"

now() { date +%s%N; }
runs=${BENCH_RUNS:-7}
big_mib=${BENCH_BIG_MIB:-1024}

# --- one big file ---
head -c $((big_mib << 20)) /dev/urandom > SRC/BIG.DAT
cat SRC/BIG.DAT > /dev/null  # both read it from the page cache
best_cp=0; best_kv=0; best_cps=0
for _ in $(seq "$runs"); do
  rm -f CP/BIG.DAT KV/BIG.DAT; sync
  t0=$(now); cp SRC/BIG.DAT CP/BIG.DAT; t1=$(now)
  d=$((t1 - t0)); { [ $best_cp -eq 0 ] || [ $d -lt $best_cp ]; } && best_cp=$d
  rm -f CP/BIG.DAT; sync
  # The durable reference: cp, then the file's data and its folder flushed,
  # as COPY does before it names the file.
  t0=$(now); cp SRC/BIG.DAT CP/BIG.DAT; sync -d CP/BIG.DAT; sync CP; t1=$(now)
  d=$((t1 - t0)); { [ $best_cps -eq 0 ] || [ $d -lt $best_cps ]; } && best_cps=$d
  sync
  t0=$(now); "$cmd" /C 'COPY C:\SRC\BIG.DAT C:\KV\BIG.DAT >NUL'; t1=$(now)
  d=$((t1 - t0)); { [ $best_kv -eq 0 ] || [ $d -lt $best_kv ]; } && best_kv=$d
done
cmp -s SRC/BIG.DAT KV/BIG.DAT || { echo "bench_copy: COPY result differs" >&2; exit 1; }
awk -v mib="$big_mib" -v cp="$best_cp" -v cps="$best_cps" -v kv="$best_kv" 'BEGIN {
  printf "copy %d MiB file: cp %.0f MiB/s (%.3f s, not flushed), cp+sync %.0f MiB/s (%.3f s), COPY (flushed) %.0f MiB/s (%.3f s)\n",
    mib, mib / (cp / 1e9), cp / 1e9, mib / (cps / 1e9), cps / 1e9, mib / (kv / 1e9), kv / 1e9
  printf "  COPY/cp+sync throughput %.1f%% (goal >= 95%%); COPY/cp %.1f%%\n", 100 * cps / kv, 100 * cp / kv }'
rm -f SRC/BIG.DAT CP/BIG.DAT KV/BIG.DAT

# --- many small files ---
head -c 4096 /dev/urandom > "$work/one"
for i in $(seq -w 1 1000); do cp "$work/one" "MANY/F$i.DAT"; done
best_cp=0; best_kv=0; best_cps=0
for _ in $(seq "$runs"); do
  rm -f MANYCP/* MANYKV/*; sync
  t0=$(now); cp MANY/*.DAT MANYCP/; t1=$(now)
  d=$((t1 - t0)); { [ $best_cp -eq 0 ] || [ $d -lt $best_cp ]; } && best_cp=$d
  rm -f MANYCP/*; sync
  t0=$(now); cp MANY/*.DAT MANYCP/; sync -d MANYCP/*; sync MANYCP; t1=$(now)
  d=$((t1 - t0)); { [ $best_cps -eq 0 ] || [ $d -lt $best_cps ]; } && best_cps=$d
  sync
  t0=$(now); "$cmd" /C 'COPY C:\MANY\*.DAT C:\MANYKV >NUL'; t1=$(now)
  d=$((t1 - t0)); { [ $best_kv -eq 0 ] || [ $d -lt $best_kv ]; } && best_kv=$d
done
[ "$(ls MANYKV | wc -l)" -eq 1000 ] || { echo "bench_copy: COPY made $(ls MANYKV | wc -l) files" >&2; exit 1; }
awk -v cp="$best_cp" -v cps="$best_cps" -v kv="$best_kv" 'BEGIN {
  printf "copy 1000 x 4 KiB by wildcard: cp %.1f ms (not flushed), cp+sync %.1f ms, COPY (each file flushed) %.1f ms\n",
    cp / 1e6, cps / 1e6, kv / 1e6
  printf "  COPY/cp+sync time %.2f (goal <= 1.00); COPY/cp %.2f\n", kv / cps, kv / cp }'
