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
