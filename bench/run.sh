#!/usr/bin/env bash
# Runs every benchmark against the build in $1 (make bench starts the services).
set -uo pipefail
build="${1:-build/default}"
here="$(cd "$(dirname "$0")/.." && pwd)"
status=0
bare="$build/bench/startup/lumvo_bench_bare_webkit"
echo "== startup"
python3 "$here/bench/startup/startup_bench.py" "$build/src/app/lumvo" "$bare" \
  "$build/generated/ui-dist" || status=1
python3 "$here/bench/page/page_bench.py" "$build" || status=1
python3 "$here/bench/page/idle_bench.py" "$build" || status=1
python3 "$here/bench/page/memory_bench.py" "$build" || status=1
for b in $(find "$build/bench" -maxdepth 2 -type f -executable -name 'lumvo_bench_*' ! -name '*bare*' | sort); do
  echo "== $(basename "$b")"
  "$b" || status=1
done
if [ -f "$here/ui/package.json" ] && grep -q '"bench"' "$here/ui/package.json"; then
  echo "== ui"
  (cd "$here/ui" && npm run --silent bench) || status=1
fi
exit $status
