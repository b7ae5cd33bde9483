#!/usr/bin/env bash
# The checks beyond the test pass (CI runs them after it):
#   noqt    the core libraries, the brisvane command and the non-window tests built
#           where Qt cannot be found (build-noqt/), and those tests run;
#   format  clang-format --dry-run --Werror over every C++ file of the tree;
#   tidy    clang-tidy (.clang-tidy) over every file of build/compile_commands.json.
# With no arguments all three run; name some to run only those:
#   scripts/check.sh format tidy
# Exits non-zero when any check fails, and names the failed ones at the end.
#
# Findings in the files listed in scripts/tidy-pending.txt are printed but do not
# fail the check; empty that list as those files are cleaned.
set -uo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"

steps=("$@")
if [ "${#steps[@]}" -eq 0 ]; then steps=(noqt format tidy); fi

failed=()
timings=()

check_noqt() {
  cmake -S . -B build-noqt -G Ninja -DBRISVANE_BUILD_GUI=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON &&
    cmake --build build-noqt -j"$jobs" &&
    ctest --test-dir build-noqt -j"$jobs" --output-on-failure
}

cpp_files() {
  local dirs=()
  for d in src tests bench tools fuzz; do [ -d "$d" ] && dirs+=("$d"); done
  find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' -o -name '*.hpp' \) |
    sort
}

check_format() {
  local files
  mapfile -t files < <(cpp_files)
  echo "clang-format: ${#files[@]} files"
  clang-format --dry-run --Werror "${files[@]}"
}

check_tidy() {
  if [ ! -f build/compile_commands.json ]; then
    cmake -S . -B build -G Ninja || return 1
  fi
  local log=build/clang-tidy.log
  # -Wno-error: the compiler's own warnings are the build's business, not tidy's.
  # Only our own sources: files generated into build/ (moc output) are not judged.
  local ours="^$root/(src|tests|bench|tools|fuzz)/"
  if command -v run-clang-tidy >/dev/null; then
    run-clang-tidy -p build -j "$jobs" -quiet -extra-arg=-Wno-error "$ours" >"$log" 2>&1
  else
    sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' build/compile_commands.json | sort -u |
      grep -E "$ours" |
      xargs -P "$jobs" -n 1 clang-tidy -p build --quiet --extra-arg=-Wno-error >"$log" 2>&1
  fi
  local rc=$?
  local pending=()
  if [ -f scripts/tidy-pending.txt ]; then
    mapfile -t pending < <(sed -e 's/#.*//' -e 's/[[:space:]]*$//' scripts/tidy-pending.txt | grep -v '^$')
  fi
  local findings blocking=0 held=0 line file
  # Findings, and translation units that did not compile, as "file:...".
  findings="$(sed 's/\x1b\[[0-9;]*m//g' "$log" |
    sed -n -e '/^[^ :][^:]*:[0-9]*:[0-9]*: \(warning\|error\): /p' \
      -e 's/^Error while processing \(.*\)\.$/\1: error: does not compile/p' |
    sed "s|^$root/||" | sort -u)"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    file="${line%%:*}"
    if printf '%s\n' "${pending[@]}" | grep -qxF -- "$file"; then
      echo "pending: $line"
      held=$((held + 1))
    else
      echo "$line"
      blocking=$((blocking + 1))
    fi
  done <<<"$findings"
  echo "clang-tidy: $blocking finding(s), $held more in pending files (log: $log)"
  if [ "$blocking" -gt 0 ]; then return 1; fi
  if [ "$rc" -ne 0 ] && [ "$held" -eq 0 ]; then
    echo "clang-tidy failed without a finding; see $log"
    tail -n 30 "$log"
    return 1
  fi
  return 0
}

for step in "${steps[@]}"; do
  case "$step" in
    noqt | format | tidy) ;;
    *)
      echo "usage: $0 [noqt] [format] [tidy]" >&2
      exit 2
      ;;
  esac
  echo "=== check: $step"
  start=$SECONDS
  if ! "check_$step"; then failed+=("$step"); fi
  timings+=("$step $((SECONDS - start))s")
done

echo "=== check times: ${timings[*]}"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "=== check FAILED: ${failed[*]}"
  exit 1
fi
echo "=== check passed: ${steps[*]}"
