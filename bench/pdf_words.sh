#!/usr/bin/env bash
# Word-box agreement of the searchable PDF's text layer: a text page (straight, and turned by
# 2 degrees so that recognition straightens it) goes through camera --make-pdf --recognize;
# the PDF is rendered with pdftoppm and read back with tesseract's TSV, and each word of our
# layer (pdftotext -bbox) counts when it overlaps a rendered word with IoU >= 0.5.
# usage: bench/pdf_words.sh CAMERA WORKDIR
set -euo pipefail
camera=$1
out=$2
mkdir -p "$out"
text="The quick brown fox jumps over the lazy dog while a café owner counts 118.50 euros.
Harbour lanterns glow above the quiet water, and every word stands where it was read.
Searchable documents let people find phrases such as jumps over without retyping them."
for angle in 0 2; do
  convert -size 2480x3508 xc:white -font DejaVu-Serif -pointsize 48 -interline-spacing 30 \
    -annotate +250+400 "$text" -annotate +250+900 "$text" -annotate +250+1400 "$text" \
    -background white -rotate "$angle" -gravity center -extent 2480x3508 "$out/page-$angle.png"
  "$camera" --make-pdf "$out/page-$angle.pdf" "$out/page-$angle.png" --recognize >/dev/null 2>&1
  pdftotext -bbox "$out/page-$angle.pdf" "$out/ours-$angle.html"
  pdftoppm -r 300 -gray -singlefile "$out/page-$angle.pdf" "$out/render-$angle"
  OMP_THREAD_LIMIT=1 tesseract "$out/render-$angle.pgm" - tsv 2>/dev/null >"$out/render-$angle.tsv"
  python3 - "$out/ours-$angle.html" "$out/render-$angle.tsv" "$angle" <<'PY'
import re, sys
ours = [tuple(map(float, m.groups()[:4])) for m in
        re.finditer(r'<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">', open(sys.argv[1]).read())]
rendered = []
for line in open(sys.argv[2]).read().splitlines()[1:]:
    f = line.split('\t')
    if len(f) == 12 and f[0] == '5' and f[11].strip():
        l, t, w, h = (int(v) * 72 / 300 for v in f[6:10])
        rendered.append((l, t, l + w, t + h))
def iou(a, b):
    x = max(0, min(a[2], b[2]) - max(a[0], b[0])); y = max(0, min(a[3], b[3]) - max(a[1], b[1]))
    inter = x * y; union = (a[2]-a[0])*(a[3]-a[1]) + (b[2]-b[0])*(b[3]-b[1]) - inter
    return inter / union if union > 0 else 0
good = sum(1 for a in ours if any(iou(a, b) >= 0.5 for b in rendered))
print(f"page turned {sys.argv[3]} deg: {good} of {len(ours)} words ({100 * good / max(1, len(ours)):.1f} %) overlap a rendered word with IoU >= 0.5")
PY
done
