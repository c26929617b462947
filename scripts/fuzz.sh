#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ in build/fuzz and runs them, one a core at a time.
#
#   scripts/fuzz.sh [--smoke] [SECONDS]
#
# Each target first replays its fuzz/<name>/regressions/ inputs, then fuzzes for SECONDS
# (default 180). A plain run keeps its corpus in build/fuzz/corpus/<name>, started from the
# seeds, so later runs go on from where earlier ones stopped. --smoke fuzzes a copy of the
# seeds in a temporary folder instead and leaves nothing behind. Fails when a target meets a crash,
# a leak, a time-out or a broken invariant, naming the input that caused it.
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

# One target: its regressions replayed, then fuzzed. Prints its summary and returns non-zero
# when it found a problem.
fuzz_target() {
  local source=$1 name binary corpus artifacts seed
  name="$(basename "$source")"
  binary="$build_dir/fuzz/${name}_fuzzer"
  local options=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
  [ -f "$source/$name.dict" ] && options+=("-dict=$source/$name.dict")

  if compgen -G "$source/regressions/*" >/dev/null; then
    echo "== $name: replaying $(find "$source/regressions" -type f | wc -l) regression inputs"
    if ! "$binary" "${options[@]}" "$source"/regressions/* >"$work/$name.replay.log" 2>&1; then
      tail -n 40 "$work/$name.replay.log"
      echo "!! $name failed on a regression input"
      return 1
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
  if "$binary" "${options[@]}" -max_total_time="$seconds" -artifact_prefix="$artifacts" "$corpus" \
    >"$work/$name.log" 2>&1; then
    echo "== $name: fuzzed for ${seconds}s: $(grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work/$name.log" | tr '\n' ' ' || true)"
  else
    tail -n 60 "$work/$name.log"
    if [ "$smoke" = 1 ]; then
      # The temporary folder goes away: keep what failed where it can be replayed.
      mkdir -p "$build_dir/artifacts/$name"
      cp "$artifacts"* "$build_dir/artifacts/$name/" 2>/dev/null || true
    fi
    echo "!! $name failed; the input is in $build_dir/artifacts/$name/"
    return 1
  fi
}

# One target a core: each runs single-threaded, so the cores fuzz side by side. Each target's
# lines are printed together when it ends.
failed=()
declare -A running=()
collect() {
  local pid name
  wait -n -p pid "${!running[@]}" || true
  name=${running[$pid]}
  unset "running[$pid]"
  cat "$work/$name.out"
  [ -e "$work/$name.failed" ] && failed+=("$name")
  return 0
}
for source in fuzz/*/; do
  name="$(basename "$source")"
  [ -x "$build_dir/fuzz/${name}_fuzzer" ] || continue
  while [ ${#running[@]} -ge "$jobs" ]; do collect; done
  (fuzz_target "$source" >"$work/$name.out" 2>&1 || touch "$work/$name.failed") &
  running[$!]=$name
done
while [ ${#running[@]} -gt 0 ]; do collect; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "Every fuzz target ran clean."
