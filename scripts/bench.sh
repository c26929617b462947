#!/usr/bin/env bash
# Runs every benchmark binary, then times whole program runs; each figure sits beside its
# reference in the same run so that ratios compare like with like.
set -euo pipefail
build=$1
./scripts/install-deps.sh --bench

# The code scanner's detection set: written by scan_bench with what our decoder and zxing-cpp's
# defaults find in it, then read by zbarimg (every symbology it knows, UPC as UPC; its Codabar
# keeps the start and stop characters, which the others drop). A code counts as found when its
# exact payload is decoded; any other decoded text is a false read. Tables by stressor and by
# symbology; a picture on which the library's default reading aborted counts as nothing found.
scan_set=$(mktemp -d)
echo "== scan_bench detection set: codes found / codes there, + false reads"
SCAN_BENCH_SET="$scan_set" "$build/bench/scan_bench" --benchmark_filter=NONE >/dev/null 2>&1
: >"$scan_set/zbarimg.tsv"
while IFS=$'\t' read -r name _; do
  # zbarimg exits 4 when it finds nothing; its D-Bus complaints go to standard error.
  zbarimg -q -Supca.enable -Supce.enable "$scan_set/$name.pgm" 2>/dev/null |
    sed -E 's/^Codabar:[A-D](.*)[A-D]$/\1/; s/^[^:]*://' | sed "s/^/$name\t/" >>"$scan_set/zbarimg.tsv" || true
done <"$scan_set/cases.tsv"
echo "zxing-cpp defaults aborted on $(wc -l <"$scan_set/zxing-defaults-aborted.tsv") of $(wc -l <"$scan_set/cases.tsv") pictures"
for by in 3 2; do
  awk -F'\t' -v by="$by" '
    FILENAME == ARGV[1] { expected[$1] = NF - 1; for (i = 2; i <= NF; i++) want[$1, $i] = 1; next }
    FILENAME == ARGV[2] { group[$1] = $by; if (!($by in seen_group)) { seen_group[$by] = 1; order[++n] = $by } next }
    {
      d = (FILENAME == ARGV[3]) ? 1 : (FILENAME == ARGV[4]) ? 2 : 3
      if (($1, $2) in want) { if (!((d, $1, $2) in seen)) { seen[d, $1, $2] = 1; found[d, group[$1]]++ } }
      else false_read[d, group[$1]]++
    }
    END {
      for (c in expected) total[group[c]] += expected[c]
      split("ours zxing-defaults zbarimg", label, " ")
      printf "%-16s", (by == 3 ? "stressor" : "symbology"); for (d = 1; d <= 3; d++) printf " %16s", label[d]; printf "\n"
      for (k = 1; k <= n; k++) {
        g = order[k]
        printf "%-16s", g
        for (d = 1; d <= 3; d++) {
          f = found[d, g] + 0; x = false_read[d, g] + 0; sum[d] += f; bad[d] += x
          printf " %16s", f "/" total[g] (x ? " +" x : "")
        }
        all += total[g]
        printf "\n"
      }
      printf "%-16s", "found"; for (d = 1; d <= 3; d++) printf " %16s", sum[d] "/" all; printf "\n"
      printf "%-16s", "false reads"; for (d = 1; d <= 3; d++) printf " %16d", bad[d]; printf "\n"
    }' "$scan_set/cases.tsv" "$scan_set/groups.tsv" "$scan_set/ours.tsv" "$scan_set/zxing-defaults.tsv" \
    "$scan_set/zbarimg.tsv"
done
rm -rf "$scan_set"

for bench in "$build"/bench/*_bench; do
  [ -x "$bench" ] || continue
  # The PDF and page-scan benchmarks run below, beside img2pdf and scanimage.
  [ "$(basename "$bench")" = pdf_bench ] && continue
  [ "$(basename "$bench")" = scan_page_bench ] && continue
  # The bus benchmark needs a session bus of its own; it runs below.
  [ "$(basename "$bench")" = bus_bench ] && continue
  # These run a loop of their own and print their figures.
  if [ "$(basename "$bench")" = loop_bench ] || [ "$(basename "$bench")" = documents_bench ] ||
    [ "$(basename "$bench")" = webcam_bench ]; then
    echo "== $(basename "$bench")"
    "$bench"
    continue
  fi
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.5 --benchmark_counters_tabular=true
done

camera="$build/apps/camera/camera"

# Takes with and without sound: their CPU, and sound against picture over a 30-second take.
echo "== sound: takes in the window with the webcam and microphone stand-ins"
/usr/bin/python3 bench/sound_bench.py "$camera"

# CPU time of an idle window with no camera, over 20 s after start-up, under a private Xvfb.
echo "== idle window, no camera: CPU time over 20 s"
display=":$((90 + RANDOM % 100))"
Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
xvfb=$!
sleep 1
idle=$(mktemp -d)
DISPLAY=$display XDG_DATA_HOME="$idle/data" CAMERA_DIR="$idle/Camera" "$camera" >/dev/null 2>&1 &
app=$!
sleep 3
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$app/stat"; }
before=$(cpu_ticks)
sleep 20
after=$(cpu_ticks)
echo "camera window: $(( (after - before) * 1000 / $(getconf CLK_TCK) )) ms of CPU in 20 s"
kill "$app" "$xvfb" 2>/dev/null || true
wait "$app" "$xvfb" 2>/dev/null || true
rm -rf "$idle"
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

# Clip recording: add_frame (one thread, in process) beside FFmpeg's and GStreamer's MJPEG
# AVI writers on the same ten camera-like 1080p frames, read raw from the page cache and
# looped to 300. Both tools also pay for their start-up and the RGBA conversion.
echo "== clip recording, 1080p MJPEG: add_frame vs ffmpeg and gst-launch (300 frames)"
VIDEO_BENCH_RAW="$out/frames.rgba" "$build/bench/video_bench" --benchmark_filter='BM_AddFrame/1920' \
  --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_AddFrame/ { printf "%-30s %.0f frames/s\n", "VideoWriter::add_frame", 1e3 / $3 }'  # ms
hyperfine --warmup 1 --runs 5 -N --export-csv "$out/video.csv" \
  "ffmpeg -v error -threads 1 -stream_loop 29 -f rawvideo -pix_fmt rgba -s 1920x1080 -r 30 -i $out/frames.rgba -c:v mjpeg -q:v 3 -threads 1 -y $out/ffmpeg.avi" \
  "gst-launch-1.0 -q multifilesrc location=$out/frames.rgba loop=true num-buffers=30 ! rawvideoparse width=1920 height=1080 format=rgba framerate=30/1 ! videoconvert ! jpegenc quality=82 ! avimux ! filesink location=$out/gst.avi" \
  >/dev/null 2>&1
awk -F, 'NR > 1 { printf "%-30s %.0f frames/s (whole process, %.0f ms)\n", ($1 ~ /^ffmpeg/ ? "ffmpeg mjpeg -q:v 3" : "gst jpegenc quality=82"), 300 / $2, $2 * 1000 }' "$out/video.csv"

# Thumbnail of a 12 MP JPEG: ours in process beside vipsthumbnail and ImageMagick on the same file.
echo "== 4032x3024 JPEG thumbnail into 512x342: ours vs vipsthumbnail and convert -thumbnail"
THUMBNAIL_BENCH_JPEG="$out/photo.jpg" "$build/bench/thumbnail_bench" --benchmark_min_time=0.5 \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_/ { gsub(/"/, "", $1); printf "%-30s %.1f ms\n", $1, $3 }'  # ms
hyperfine --warmup 2 --runs 15 -N --export-csv "$out/thumb.csv" \
  "vipsthumbnail $out/photo.jpg --size 512x342 -o $out/vips.png" \
  "convert-im6.q16 $out/photo.jpg -thumbnail 512x342 $out/magick.png" >/dev/null 2>&1
awk -F, 'NR > 1 { printf "%-30s %.1f ms (whole process)\n", ($1 ~ /^vips/ ? "vipsthumbnail" : "convert -thumbnail"), $2 * 1000 }' "$out/thumb.csv"

# Searchable PDF of 20 A4 pages at 300 dpi beside img2pdf, with and without process start-up.
echo "== searchable PDF of 20 A4 300 dpi pages: camera --make-pdf vs img2pdf"
"$(dirname "$0")/../bench/pdf_vs_img2pdf.sh" "$build" "$out/pdf"

# Text recognition of one A4 page beside bare tesseract, time and words read.
echo "== recognising an A4 300 dpi page: camera --recognize vs tesseract"
"$(dirname "$0")/../bench/ocr_vs_tesseract.sh" "$build" "$out/ocr"

# Words of the text layer against the words tesseract reads on the rendered PDF.
echo "== searchable PDF word boxes: pdftotext -bbox vs tesseract on pdftoppm's rendering"
"$(dirname "$0")/../bench/pdf_words.sh" "$camera" "$out/words"

# One A4 colour page at 300 dpi from SANE's test scanner: scan_page (in process, SANE already
# started) beside scanimage writing the same page as PNG (whole process, SANE started each run).
echo "== A4 colour page at 300 dpi as PNG from SANE's test scanner: scan_page vs scanimage"
sane_config="$out/sane"
SCAN_PAGE_BENCH_CONFIG="$sane_config" "$build/bench/scan_page_bench" --benchmark_min_time=2 \
  --benchmark_format=csv 2>/dev/null |
  awk -F, '/^"BM_/ { printf "%-30s %.0f ms, %.2f MB\n", "scan_page", $3, $NF }'  # ms, png_MB
SANE_CONFIG_DIR="$sane_config" hyperfine --warmup 2 --runs 15 -N --export-csv "$out/scanimage.csv" \
  "scanimage -d test --resolution 300 --mode Color --format=png -o $out/scanimage.png" >/dev/null 2>&1
awk -F, -v size="$(stat -c %s "$out/scanimage.png")" 'NR > 1 {
  printf "%-30s %.0f ms (whole process), %.2f MB\n", "scanimage --format=png", $2 * 1000, size / 1e6 }' \
  "$out/scanimage.csv"

# An action invoked on the running Camera over the session bus (list, invoke, completed
# outcome) beside a bare Ping of the same connection, on a private bus: in process, a client
# connection against a Camera whose UI thread is woken as the window's is; then whole
# processes, camera --invoke and gdbus call, each paying for its own start-up (camera
# --version shows what starting the camera program alone costs).
echo "== session bus: ListActions and Invoke vs org.freedesktop.DBus.Peer.Ping"
CAMERA_BIN="$camera" BUS_BENCH="$build/bench/bus_bench" dbus-run-session -- bash -c '
  set -euo pipefail
  "$BUS_BENCH" --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    2>/dev/null | grep -E "^BM_.*_(mean|median) "
  "$BUS_BENCH" --serve &
  host=$!
  until gdbus call --session --dest so.zuvo.camera --object-path /so/zuvo/camera \
      --method org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1; do sleep 0.1; done
  gdbus="gdbus call --session --dest so.zuvo.camera --object-path /so/zuvo/camera --method"
  hyperfine --warmup 3 --runs 30 -N "$gdbus org.freedesktop.DBus.Peer.Ping" \
    "$gdbus so.zuvo.camera.Actions.Invoke camera#open-camera \"\"" "$CAMERA_BIN --invoke camera#open-camera" \
    "$CAMERA_BIN --list-actions" "$CAMERA_BIN --version" 2>/dev/null | grep -E "^Benchmark|Time \(mean"
  kill "$host"
  wait "$host" || true
' 2>&1 | grep -v "fd limit"
