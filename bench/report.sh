#!/usr/bin/env bash
# Runs the benchmarks and writes what they print into docs/performance.md, so
# that every figure there comes from one run of this script and none is typed
# by hand. Each benchmark's output replaces the block between
#   <!-- bench:NAME -->  and  <!-- /bench:NAME -->
# with the command, the date and the machine, and the output verbatim. A
# benchmark not run this time keeps its block (and its own date line).
#
#   bench/report.sh [--build DIR] [--soak-minutes M] [NAME ...]
#
# Without names every benchmark runs (the soak last, M minutes, default 20,
# then 10 killed runs). Run it on a quiet machine: the benchmarks measure
# wall time. bench/setup.sh installs the peers (aria2c, curl, wget2).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build
soak_minutes=20
names=()
while [ $# -gt 0 ]; do
  case "$1" in
  --build) build=$2 && shift 2 ;;
  --soak-minutes) soak_minutes=$2 && shift 2 ;;
  -*) echo "usage: bench/report.sh [--build DIR] [--soak-minutes M] [NAME ...]" >&2 && exit 2 ;;
  *) names+=("$1") && shift ;;
  esac
done
all=(wan_bench pool_bench fetch_bench toolkit_bench crawl_bench hostile_bench grid_bench
  startup_bench busy_bench catalogue_bench soak_bench)
if [ ${#names[@]} -eq 0 ]; then names=("${all[@]}"); fi

args_of() {
  case "$1" in
  soak_bench) echo "--minutes $soak_minutes --kills 10" ;;
  *) echo "" ;;
  esac
}

doc=docs/performance.md
machine="$(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)"
for name in "${names[@]}"; do
  grep -q "<!-- bench:$name -->" "$doc" || { echo "no block for $name in $doc" >&2 && exit 2; }
  exe=$build/bench/$name
  [ -x "$exe" ] || { echo "no $exe (build it first)" >&2 && exit 2; }
  read -r -a extra <<<"$(args_of "$name")"
  command=("$exe" "${extra[@]}")
  if [ "$name" = startup_bench ] && [ -z "${DISPLAY:-}" ]; then
    command=(xvfb-run -a -s "-screen 0 1280x900x24" "${command[@]}")
  fi
  echo "== ${command[*]}" >&2
  out=$(mktemp)
  status=0
  "${command[@]}" >"$out" 2>&1 || status=$?
  {
    echo "Run by \`bench/report.sh\` on $(date -u +%Y-%m-%d) ($machine): \`${command[*]}\`" \
      "(exit status $status)."
    echo
    echo '```text'
    cat "$out"
    echo '```'
  } >"$out.block"
  python3 - "$doc" "$name" "$out.block" <<'EOF'
import sys
doc, name, block = sys.argv[1], sys.argv[2], open(sys.argv[3]).read()
text = open(doc).read()
start, end = f"<!-- bench:{name} -->", f"<!-- /bench:{name} -->"
i, j = text.index(start) + len(start), text.index(end)
open(doc, "w").write(text[:i] + "\n" + block + text[j:])
EOF
  rm -f "$out" "$out.block"
done
