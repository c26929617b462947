#!/usr/bin/env bash
# One A4 300 dpi page of Spanish-set text turned by 1.5 degrees: camera --recognize (grey,
# contrast, straightening, the PNG handed over, tesseract) beside bare tesseract on the same
# file, both with one OpenMP thread, whole processes in one run; and the share of the page's
# words each read back exactly (a word counts as often as it occurs in both).
# usage: bench/ocr_vs_tesseract.sh BUILD_DIR WORKDIR
set -euo pipefail
build=$1
out=$2
camera="$build/apps/camera/camera"
mkdir -p "$out"
page="$out/ocr-page.png"
OCR_BENCH_PAGE="$page" "$build/bench/ocr_bench" --benchmark_filter='^BM_Prepare$' --benchmark_min_time=0.01 \
  >/dev/null 2>&1
OMP_THREAD_LIMIT=1 hyperfine --warmup 1 --runs 5 -N --export-csv "$out/ocr.csv" \
  "$camera --language spa --recognize $page" "tesseract $page - -l spa" >/dev/null 2>&1
"$camera" --language spa --recognize "$page" >"$out/ours.txt" 2>/dev/null
OMP_THREAD_LIMIT=1 tesseract "$page" - -l spa >"$out/tesseract.txt" 2>/dev/null
accuracy() {
  python3 - "$page.txt" "$1" <<'PY'
import collections, sys
truth = collections.Counter(open(sys.argv[1]).read().split())
read = collections.Counter(open(sys.argv[2]).read().split())
print(f"{100 * sum((truth & read).values()) / sum(truth.values()):.1f} %")
PY
}
# hyperfine's CSV: command,mean,stddev,median,user,system,... The CPU time of a run counts the
# processes it waited for, so ours includes the tesseract it starts; wall time also counts
# whatever else the machine was doing.
awk -F, -v ours_words="$(accuracy "$out/ours.txt")" -v ref_words="$(accuracy "$out/tesseract.txt")" '
  NR == 2 { ours = $2 * 1000; ours_cpu = ($5 + $6) * 1000 }
  NR == 3 { ref = $2 * 1000; ref_cpu = ($5 + $6) * 1000 }
  END {
    printf "%-40s %6.0f ms CPU, %6.0f ms wall, words read %s\n", "camera --language spa --recognize", ours_cpu, ours, ours_words
    printf "%-40s %6.0f ms CPU, %6.0f ms wall, words read %s\n", "tesseract -l spa (OMP_THREAD_LIMIT=1)", ref_cpu, ref, ref_words
    printf "ratio camera/tesseract: CPU %.2f, wall %.2f\n", ours_cpu / ref_cpu, ours / ref
  }' "$out/ocr.csv"
