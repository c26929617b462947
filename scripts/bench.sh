#!/usr/bin/env bash
# Runs every benchmark binary, then times whole program runs; each figure sits beside its
# reference in the same run so that ratios compare like with like.
set -euo pipefail
build=$1
./scripts/install-deps.sh --bench

for bench in "$build"/bench/*_bench; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.5 --benchmark_counters_tabular=true
done

camera="$build/apps/camera/camera"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
echo "== camera --shot 1280x800 (whole process)"
hyperfine --warmup 2 --runs 15 -N "$camera --shot $out/shot.png" 2>/dev/null | sed -n '1,4p'
/usr/bin/time -f "peak resident memory: %M KiB" "$camera" --shot "$out/shot.png" >/dev/null

# BLAKE3 over one 64 MiB file: the blob store's verify (read + hash, one thread) beside b3sum
# (memory-mapped; all cores by default, and one thread). The file is in the page cache for all.
echo "== blob store verify vs b3sum, one 64 MiB file"
size=67108864
dd if=/dev/urandom of="$out/blob" bs=$size count=1 iflag=fullblock status=none  # one write, as the store does
hash=$(b3sum --no-names "$out/blob")
mkdir -p "$out/store/${hash:0:2}"
ln "$out/blob" "$out/store/${hash:0:2}/$hash"
ours=$(BLOBS_BENCH_STORE="$out/store" BLOBS_BENCH_HASH="$hash" "$build/bench/blobs_bench" \
  --benchmark_filter='^BM_Verify' --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_Verify/ { printf "%.0f", $6 / 1e6 }')
echo "Store::verify                  $ours MB/s"
hyperfine --warmup 3 --runs 30 -N --export-csv "$out/b3sum.csv" \
  "b3sum --no-names $out/blob" "b3sum --no-names --num-threads 1 $out/blob" >/dev/null 2>&1
awk -F, -v size=$size 'NR > 1 {
  label = ($1 ~ /num-threads 1/) ? "b3sum --num-threads 1" : "b3sum (all threads)"
  printf "%-30s %.0f MB/s (whole process, %.1f ms)\n", label, size / $2 / 1e6, $2 * 1000 }' "$out/b3sum.csv"
