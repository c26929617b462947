#!/usr/bin/env bash
# Searchable PDF of 20 A4 300 dpi pages: camera --make-pdf beside img2pdf on the same JPEG and
# PNG files, whole processes in one run, then the same without each program's start-up (what
# `--version` costs: img2pdf is a Python program that imports PIL and pikepdf before it reads
# a page). pdf_bench writes the pages (PDF_BENCH_DIR) and times our path in process too.
# usage: bench/pdf_vs_img2pdf.sh BUILD_DIR WORKDIR
set -euo pipefail
build=$1
out=$2
camera="$build/apps/camera/camera"
mkdir -p "$out/pages"
PDF_BENCH_DIR="$out/pages" "$build/bench/pdf_bench" --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_/ { gsub(/"/, "", $1); printf "%-34s %6.0f ms, %.1f MB (in process)\n", $1, $3, $NF }'
hyperfine --warmup 2 --runs 10 -N --export-csv "$out/start.csv" "$camera --version" "img2pdf --version" >/dev/null 2>&1
start_camera=$(awk -F, 'NR == 2 { print $2 * 1000 }' "$out/start.csv")
start_img2pdf=$(awk -F, 'NR == 3 { print $2 * 1000 }' "$out/start.csv")
printf "process start (--version): camera %.0f ms, img2pdf %.0f ms\n" "$start_camera" "$start_img2pdf"
for kind in jpg png; do
  echo "input: $(du -cb "$out"/pages/page-*.$kind | tail -1 | cut -f1 | awk '{ printf "%.1f MB", $1 / 1e6 }') of .$kind"
  hyperfine --warmup 1 --runs 5 -N --export-csv "$out/pdf-$kind.csv" \
    "$camera --make-pdf $out/camera-$kind.pdf $(echo "$out"/pages/page-*.$kind)" \
    "img2pdf -o $out/img2pdf-$kind.pdf $(echo "$out"/pages/page-*.$kind)" >/dev/null 2>&1
  awk -F, -v ours_size="$(stat -c %s "$out/camera-$kind.pdf")" -v ref_size="$(stat -c %s "$out/img2pdf-$kind.pdf")" \
    -v ours_start="$start_camera" -v ref_start="$start_img2pdf" '
    NR == 2 { ours = $2 * 1000 }
    NR == 3 { ref = $2 * 1000 }
    END {
      printf "%-34s %6.0f ms (%6.0f without start-up), %.1f MB\n", "camera --make-pdf", ours, ours - ours_start, ours_size / 1e6
      printf "%-34s %6.0f ms (%6.0f without start-up), %.1f MB\n", "img2pdf", ref, ref - ref_start, ref_size / 1e6
      printf "ratio camera/img2pdf: time %.2f (%.2f without start-up), size %.3f\n", ours / ref,
        (ours - ours_start) / (ref - ref_start), ours_size / ref_size
    }' "$out/pdf-$kind.csv"
done
