#!/usr/bin/env bash
# Fuzzes the targets of fuzz/ with libFuzzer:
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# Installs clang and its libFuzzer runtime when missing, builds build-fuzz/
# with clang (-DBRISVANE_FUZZ=ON: libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), and runs every target (or the named ones) for
# SECONDS each (default 600), two at a time. Inputs that make the corpus grow
# stay in build-fuzz/fuzz-work/<target>/corpus. Every failure (a failed
# check, a crash, a sanitizer report, a time-out or running out of memory) is
# told apart by its report line; a failure not seen before among the kept
# inputs is minimised and kept as fuzz/regressions/<target>/<kind>-<hash>,
# which the ordinary test pass then replays (ctest -R fuzz_replay). At the end
# one line per target gives its run time, executions and findings.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root="$(pwd)"

seconds="${1:-600}"
if [ $# -gt 0 ]; then shift; fi
all_targets=(strings decode filename pages crawl settings cookies picture_address aria2_answer)
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then targets=("${all_targets[@]}"); fi
parallel=2

# Longest input per target: a whole settings image, a few pages.
max_len() {
  case "$1" in
    settings) echo 24576 ;;
    crawl | pages | decode) echo 32768 ;;
    *) echo 4096 ;;
  esac
}

install_fuzzer() {
  command -v clang++ >/dev/null || ./scripts/install-deps.sh clang || return 1
  local version
  version="$(clang++ --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p' | head -n 1)"
  # libFuzzer's runtime comes with the compiler-rt package of the same version.
  # (-print-file-name gives the bare name back when it finds no such file.)
  if [ ! -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
    ./scripts/install-deps.sh "libclang-rt-${version}-dev" || return 1
  fi
}

build() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DBRISVANE_FUZZ=ON \
    -DBRISVANE_BUILD_GUI=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >/dev/null &&
    cmake --build build-fuzz -j"$parallel" --target fuzz_targets
}

# The report line that tells one failure from another.
signature() {
  local binary="$1" input="$2" log
  log="$(TMPDIR="$3" timeout 120 "$binary" -timeout=20 -rss_limit_mb=2048 "$input" 2>&1)"
  local line
  line="$(grep -m 1 -o 'fuzz check failed: .*' <<<"$log")" ||
    line="$(grep -m 1 -o 'SUMMARY: .*' <<<"$log" | sed 's/ (.*+0x[0-9a-f]*)//')" ||
    line="$(grep -m 1 -o 'ERROR: libFuzzer: [a-z-]*' <<<"$log")" ||
    line="$(grep -m 1 -o 'ERROR: [A-Za-z]*Sanitizer: [a-z-]*' <<<"$log")" || line=""
  if [ -z "$line" ] && grep -q 'Killed\|timeout' <<<"$log"; then line="timeout"; fi
  echo "$line"
}

# The targets' scratch folders: in memory where possible, since the program
# flushes every file it writes and a disk makes that the bottleneck.
scratch_root() {
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    echo "/dev/shm/brisvane-fuzz-$(id -u)-$$"
  else
    echo "$root/build-fuzz/fuzz-work/tmp"
  fi
}

run_target() {
  local t="$1"
  local binary="$root/build-fuzz/fuzz/fuzz_$t"
  local work="$root/build-fuzz/fuzz-work/$t"
  local tmp
  tmp="$(scratch_root)/$t"
  rm -rf "$work/artifacts" "$tmp" "$work"/min-*
  mkdir -p "$work/corpus" "$work/artifacts" "$tmp" "fuzz/regressions/$t"
  local start=$SECONDS
  TMPDIR="$tmp" "$binary" "$work/corpus" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -timeout=20 -rss_limit_mb=2048 -max_len="$(max_len "$t")" \
    -artifact_prefix="$work/artifacts/" >"$work/log" 2>&1
  local took=$((SECONDS - start))

  # Executions: the fork mode's last status line ("#N: cov: ...").
  local execs
  execs="$(grep -o '^#[0-9]*' "$work/log" | tail -n 1 | tr -d '#')"

  # Failures already kept, by their report line.
  local known=() file sig
  for file in "fuzz/regressions/$t"/*; do
    [ -f "$file" ] || continue
    known+=("$(signature "$binary" "$file" "$tmp")")
  done
  local found=0 kept=() seen=()
  while IFS= read -r file; do
    [ -n "$file" ] || continue
    found=$((found + 1))
    sig="$(signature "$binary" "$file" "$tmp")"
    [ -n "$sig" ] || continue
    if printf '%s\n' "${known[@]}" "${seen[@]}" | grep -qxF -- "$sig"; then continue; fi
    seen+=("$sig")
    local kind="${file##*/}"
    kind="${kind%%-*}"
    local small="$work/min-$kind"
    cp "$file" "$small"
    if [ "$kind" = crash ]; then
      TMPDIR="$tmp" "$binary" -minimize_crash=1 -max_total_time=60 -timeout=20 \
        -exact_artifact_path="$small" "$file" >"$work/minimize.log" 2>&1
      # Keep the minimised input only when it still fails the same way.
      if [ "$(signature "$binary" "$small" "$tmp")" != "$sig" ]; then cp "$file" "$small"; fi
    fi
    local name
    name="$kind-$(sha1sum "$small" | cut -c1-12)"
    cp "$small" "fuzz/regressions/$t/$name"
    kept+=("$name: $sig")
  done < <(find "$work/artifacts" -type f -printf '%s %p\n' | sort -n | cut -d' ' -f2-)

  {
    printf '%-9s %5ss  %10s executions  %3d failing inputs, %d new finding(s)\n' \
      "$t" "$took" "${execs:-?}" "$found" "${#kept[@]}"
    for line in "${kept[@]}"; do printf '          new: %s\n' "$line"; done
  } >"$work/summary"
  rm -rf "$tmp"
}

install_fuzzer || {
  echo "cannot install clang's libFuzzer runtime" >&2
  exit 1
}
build || exit 1

for t in "${targets[@]}"; do
  if [ ! -x "build-fuzz/fuzz/fuzz_$t" ]; then
    echo "no fuzz target $t (have: ${all_targets[*]})" >&2
    exit 2
  fi
done

echo "fuzzing ${targets[*]} for ${seconds}s each, $parallel at a time"
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  run_target "$t" &
done
wait
rmdir "$(scratch_root)" 2>/dev/null

echo "target     time   executions  findings"
for t in "${targets[@]}"; do cat "build-fuzz/fuzz-work/$t/summary"; done
echo "logs: build-fuzz/fuzz-work/<target>/log; kept failures: fuzz/regressions/<target>/"
