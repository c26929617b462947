#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ in build/fuzz and runs each in turn.
#
#   scripts/fuzz.sh [--smoke] [SECONDS]
#
# Each target first replays its fuzz/<name>/regressions/ inputs, then fuzzes for SECONDS
# (default 180). A plain run keeps its corpus in build/fuzz/corpus/<name>, started from the
# seeds, so later runs go on from where earlier ones stopped. --smoke fuzzes a copy of the
# seeds in a temporary folder instead and leaves nothing behind. Fails on the first crash,
# leak, time-out or broken invariant, naming the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=0
if [ "${1:-}" = "--smoke" ]; then
  smoke=1
  shift
fi
seconds="${1:-180}"
build_dir=build/fuzz
jobs="$(nproc)"

# libFuzzer and the clang this needs: the <expected> of libstdc++ 12 is out of reach of
# clang 14 and 15.
cc=clang-16
cxx=clang++-16
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCAMERA_FUZZ=ON -DBUILD_TESTING=OFF -DCAMERA_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j"$jobs" --target camera_fuzzers

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=()
for source in fuzz/*/; do
  name="$(basename "$source")"
  binary="$build_dir/fuzz/${name}_fuzzer"
  [ -x "$binary" ] || continue
  options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
  [ -f "$source/$name.dict" ] && options+=("-dict=$source/$name.dict")

  if compgen -G "$source/regressions/*" >/dev/null; then
    echo "== $name: replaying $(find "$source/regressions" -type f | wc -l) regression inputs"
    if ! "$binary" "${options[@]}" "$source"/regressions/* >"$work/$name.replay.log" 2>&1; then
      tail -n 40 "$work/$name.replay.log"
      failed+=("$name (regressions)")
      continue
    fi
  fi

  if [ "$smoke" = 1 ]; then
    corpus="$work/corpus-$name"
    artifacts="$work/artifacts-$name/"
  else
    corpus="$build_dir/corpus/$name"
    artifacts="$build_dir/artifacts/$name/"
  fi
  mkdir -p "$corpus" "$artifacts"
  for seed in "$source"/seeds/*; do
    [ -e "$corpus/$(basename "$seed")" ] || cp "$seed" "$corpus/"
  done
  echo "== $name: fuzzing for ${seconds}s"
  if "$binary" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$artifacts" "$corpus" \
    >"$work/$name.log" 2>&1; then
    echo "$(grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work/$name.log" | tr '\n' ' ' || true)"
  else
    tail -n 60 "$work/$name.log"
    if [ "$smoke" = 1 ]; then
      # The temporary folder goes away: keep what failed where it can be replayed.
      mkdir -p "$build_dir/artifacts/$name"
      cp "$artifacts"* "$build_dir/artifacts/$name/" 2>/dev/null || true
    fi
    echo "!! $name failed; the input is in $build_dir/artifacts/$name/"
    failed+=("$name")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "Every fuzz target ran clean."
