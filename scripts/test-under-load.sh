#!/usr/bin/env bash
# Runs scripts/test.sh N times (default 1) while stress-ng keeps twice as many
# CPU workers as there are cores busy, then prints per run whether it passed
# and, if not, the names of the tests that failed. Exits non-zero when any run
# failed. The logs stay in a temporary folder whose name is printed.
set -uo pipefail
cd "$(dirname "$0")/.."

runs="${1:-1}"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [runs]" >&2; exit 2; }
command -v stress-ng >/dev/null || { echo "stress-ng is missing (scripts/setup.sh installs it)" >&2; exit 1; }

workers=$(( 2 * $(nproc) ))
logs="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-load-XXXXXX")"
echo "load: $workers CPU workers; logs in $logs"

stress-ng --cpu "$workers" --timeout 0 --quiet &
load_pid=$!
stop_load() {
  kill "$load_pid" 2>/dev/null
  wait "$load_pid" 2>/dev/null
}
trap stop_load EXIT
trap 'exit 130' INT TERM

# The names of the failed tests in one run's log. Node's test runner lists
# them at the end of its output ("test at FILE:LINE" then "✖ name"; before
# that list, should it never come, its inline "✖ name" lines count), GoogleTest
# marks them "[  FAILED  ] Suite.Name", ctest "N - Name (Failed)", and a
# failing step of scripts/test.sh "=== FAILED: command".
failures() {
  sed -e 's/\x1b\[[0-9;]*m//g' "$1" | awk '
    function emit(name) { if (!seen[name]++) print "  " name }
    function flush() { if (!listed) for (i = 1; i <= n; i++) emit(inline[i]); n = 0; listed = 0; where = "" }
    /^=== / { flush() }
    /^=== FAILED: / { emit("step failed: " substr($0, 13)); next }
    /^✖ failing tests:/ { listed = 1; next }
    listed && /^test at / { where = $3; sub(/:[0-9]+:[0-9]+$/, "", where); next }
    /^ *✖ / {
      name = $0; sub(/^ *✖ /, "", name); sub(/ \([0-9.]+m?s\)$/, "", name)
      if (listed) { emit((where != "" ? where ": " : "") name); where = "" }
      else inline[++n] = name
      next
    }
    /^\[  FAILED  \] [A-Za-z_0-9]+\.[A-Za-z_0-9\/]+/ { emit($4); next }
    /^[ \t]*[0-9]+ - [^ ]+ \((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Not Run)\)/ { emit($3) }
    END { flush() }
  '
}

status=0
summary=()
for k in $(seq 1 "$runs"); do
  log="$logs/run-$k.log"
  echo
  echo "##### run $k of $runs ($(date -u +%H:%M:%S) UTC)"
  start=$(date +%s)
  scripts/test.sh >"$log" 2>&1
  rc=$?
  took=$(( $(date +%s) - start ))
  if [ $rc -eq 0 ]; then
    summary+=("run $k: pass (${took}s)")
    echo "run $k: pass (${took}s)"
  else
    status=1
    names="$(failures "$log")"
    [ -n "$names" ] || names="  (no test names found; see $log)"
    summary+=("run $k: FAILED (${took}s)"$'\n'"$names")
    echo "run $k: FAILED (${took}s)"
    echo "$names"
  fi
done

echo
echo "##### summary ($runs run(s) under a load of $workers CPU workers)"
printf '%s\n' "${summary[@]}"
exit $status
