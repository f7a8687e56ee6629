#!/usr/bin/env bash
# Coverage-guided fuzzing of the launcher's readers of outside input (tests/fuzz/),
# with libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer, built in build-fuzz/.
#
#   scripts/fuzz.sh [SECONDS]       fuzzes every target for SECONDS (default 180) from its
#                                   committed corpus; new inputs are kept in build-fuzz/corpus/<target>/,
#                                   crashes, leaks and time-outs are written to build-fuzz/crashes/
#   scripts/fuzz.sh --ci [SECONDS]  the test suite's run: every target over its committed corpus, then
#                                   a bounded run of SECONDS (default 20); fails on any crash, leak or time-out
#   scripts/fuzz.sh --seeds         rewrites the generated seeds in tests/fuzz/corpus/ and copies the
#                                   shared hostile inputs in (QM_HOSTILE_INPUTS names their folder)
#
# QM_FUZZ_TARGETS="ogg jar" limits a run to those targets. A crash found by a long run belongs in
# the target's corpus once fixed (minimise it first: build-fuzz/fuzz_<target> -minimize_crash=1 FILE).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"
corpus="$root/tests/fuzz/corpus"

mode=long
seconds=180
case "${1:-}" in
  --ci) mode=ci; seconds="${2:-20}" ;;
  --seeds) mode=seeds ;;
  "") ;;
  *) seconds="$1" ;;
esac

bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DQM_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF -DQM_BUILD_LAUNCHER=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# The targets: every tests/fuzz/fuzz_<name>.cpp, as the configure step listed them.
mapfile -t targets < "$build/tests/fuzz/targets.txt"
if [ -n "${QM_FUZZ_TARGETS:-}" ]; then
  read -r -a targets <<<"$QM_FUZZ_TARGETS"
fi

if [ "$mode" = seeds ]; then
  cmake --build "$build" --target fuzz_make_seeds -j"$(nproc)"
  "$build/tests/fuzz/fuzz_make_seeds" "$corpus" "$root"
  hostile="${QM_HOSTILE_INPUTS:-}"
  for candidate in "$root/../shared/hostile-inputs" "$root/../../shared/hostile-inputs"; do
    if [ -z "$hostile" ] && [ -d "$candidate" ]; then hostile="$candidate"; fi
  done
  if [ -n "$hostile" ]; then
    # Folder of hostile inputs -> the target that reads that kind of file.
    for pair in ogg:ogg ogg:ogg_decode jar:jar asset-list:asset_list; do
      for file in "$hostile/${pair%%:*}"/*; do
        [ -f "$file" ] && cp "$file" "$corpus/${pair##*:}/hostile-$(basename "$file")"
      done
    done
  else
    echo "No hostile inputs found (set QM_HOSTILE_INPUTS); only the generated seeds were written."
  fi
  du -sh "$corpus"/* | sed "s|$corpus/||"
  exit 0
fi

cmake --build "$build" --target fuzz_targets -j"$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Scratch files of the targets (and of a target that crashed) go to a folder of this run,
# removed at the end: in memory where the system has a tmpfs, because the settings and
# account targets save their files as the launcher does, flushed to the disk, and on a
# disk those flushes were nine tenths of their time. Else inside the build folder.
mkdir -p "$build/crashes" "$build/logs" "$build/tmp"
scratch=""
if [ -d /dev/shm ] && [ -w /dev/shm ]; then scratch="$(mktemp -d /dev/shm/qm-fuzz-XXXXXX)" || scratch=""; fi
[ -n "$scratch" ] || scratch="$(mktemp -d "$build/tmp/run-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR="$scratch"
passed=0
failed=0
failures=()
for t in "${targets[@]}"; do
  bin="$build/tests/fuzz/fuzz_$t"
  log="$build/logs/$t.log"
  mkdir -p "$corpus/$t"
  if [ "$mode" = ci ]; then
    # New inputs go to a throw-away folder, so the committed corpus stays as it is.
    work="$(mktemp -d)"
  else
    work="$build/corpus/$t"
    mkdir -p "$work"
  fi
  # A dictionary of the format's tokens (tests/fuzz/<target>.dict, or the one of
  # the target's family: ogg.dict for ogg_decode), and a largest input where the
  # corpus alone would set one too small or too large.
  extra=()
  for dict in "$root/tests/fuzz/$t.dict" "$root/tests/fuzz/${t%%_*}.dict"; do
    if [ -f "$dict" ]; then extra+=(-dict="$dict"); break; fi
  done
  # The sound targets free most of what they take at every input: with
  # AddressSanitizer's default quarantine of 256 MB each input's memory came
  # from pages never touched before, and faulting them in was a tenth of the
  # time. 16 MB still holds every block freed during the last few inputs
  # (a setting of the caller's own ASAN_OPTIONS comes later and wins).
  asan="$ASAN_OPTIONS"
  case "$t" in
    ogg | ogg_decode | ogg_packets)
      extra+=(-max_len=8192)  # a few pages: the headers and some packets
      asan="quarantine_size_mb=16:$ASAN_OPTIONS"
      ;;
  esac
  started=$SECONDS
  # The malloc limit makes an allocation far beyond what any input here needs a
  # failure of its own, not a time-out that depends on the machine's load.
  ok=1
  # -reload=0: no other process adds to the corpus folder, and looking it over every
  # second cost a twentieth of the sound targets' time once it held a thousand inputs.
  ASAN_OPTIONS="$asan" nice "$bin" -reload=0 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 -max_total_time="$seconds" -print_final_stats=1 \
    "${extra[@]}" -artifact_prefix="$build/crashes/$t-" "$work" "$corpus/$t" >"$log" 2>&1 || ok=0
  elapsed=$((SECONDS - started))
  # Runs per second, so a slow target shows beside the fast ones.
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo '?')"
  rate="$(awk -v r="$runs" -v s="$elapsed" 'BEGIN { if (r ~ /^[0-9]+$/ && s > 0) printf "%.0f", r / s; else print "?" }')"
  if [ "$ok" = 1 ]; then
    passed=$((passed + 1))
    echo "fuzz_$t: passed ($runs runs, $elapsed s, $rate runs/s, corpus $(ls "$corpus/$t" | wc -l) files)"
  else
    failed=$((failed + 1))
    failures+=("$t")
    echo "fuzz_$t: FAILED after $elapsed s ($runs runs, $rate runs/s); log: $log"
    # The finding, where in our code or the decoders it happened, and the input's file.
    grep -E "ERROR: |runtime error|check failed|Test unit written|^ +#[0-9]+ .* [^ ]*(src/port/launcher/|/stb/)[^ ]*:[0-9]+" \
      "$log" | head -8 | sed -E 's/ \(BuildId: [0-9a-f]+\)//; s/^ */    /' | cut -c1-200
  fi
  if [ "$mode" = ci ]; then rm -rf "$work"; fi
done

[ ${#failures[@]} -eq 0 ] || echo "Failed targets: ${failures[*]} (inputs in $build/crashes/)"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
