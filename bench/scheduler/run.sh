#!/usr/bin/env bash
# Benchmark of the routine scheduler (prints figures; no pass/fail):
#   1. time to find the next due routine among 100 routines and among 100,000, on the
#      service's own schema and repository (goal: a ratio of at most 2);
#   2. firing delay: 1,000 routines of the real service fall due in the same minute;
#      for each run, the time from its due second to the moment the scheduler recorded
#      it as started (goal: p99 at most 1 s). The scheduler's clock starts just before
#      the due time (MORVEX_TEST_CLOCK).
#
#   bench/scheduler/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
flock /tmp/morvex-build.lock cmake --build "$build" --target bench_scheduler_lookup morvex-bot-service -j2 >/dev/null

echo "== Next due routine: 100 against 100,000"
"$build/bench_scheduler_lookup"
echo

echo "== Firing delay: 1,000 routines due in the same minute"
service="$build/morvex-bot-service"
data=$(mktemp -d)
out=$(mktemp)
MORVEX_TEST_CLOCK=2026-06-01T08:59:20Z "$service" --data-dir "$data" --http 127.0.0.1:0 \
  --https off --quiet --turn-step-ms 1 >"$out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data" "$out"' EXIT
for _ in $(seq 1 100); do grep -q "listening" "$out" && break; sleep 0.05; done
url=$(sed -nE 's/.*http=(http:[^ ]+) .*/\1/p' "$out")
token=$("$service" token --data-dir "$data")
python3 - "$url" "$token" <<'PY'
import http.client, json, statistics, sys, time, urllib.parse
from datetime import datetime
url, token = sys.argv[1], sys.argv[2]
u = urllib.parse.urlparse(url)
conn = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
H = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}

def call(method, p, body=None):
    conn.request(method, p, json.dumps(body) if body is not None else None, H)
    r = conn.getresponse()
    data = r.read()
    if r.status >= 300:
        raise SystemExit(f"{method} {p}: {r.status} {data[:200]!r}")
    return json.loads(data) if data else {}

def ms(iso):
    return datetime.strptime(iso, "%Y-%m-%dT%H:%M:%S.%fZ").timestamp() * 1000

t0 = time.time()
ids = []
for i in range(1000):
    r = call("POST", "/v1/routines", {"botId": "research-analyst", "title": f"r{i}",
                                      "prompt": "ping", "cron": "0 9 * * *", "timezone": "UTC"})
    ids.append(r["routine"]["id"])
made = time.time() - t0
print(f"  created 1,000 routines in {made:.1f} s (clock starts 40 s before they fall due)")
if made > 35:
    raise SystemExit("creating took too long; the due time has passed")
deadline = time.time() + 120
delays = []
while time.time() < deadline:
    time.sleep(2)
    delays = []
    for rid in ids:
        runs = call("GET", f"/v1/routines/{rid}/runs?limit=5")["runs"]
        for run in runs:
            delays.append(ms(run["startedAt"]) - ms(run["dueAt"]))
    if len(delays) >= 1000:
        break
delays.sort()
if not delays:
    raise SystemExit("no runs fired")
p = lambda q: delays[min(len(delays) - 1, int(q * len(delays)))]
print(f"  runs fired: {len(delays)} (one per routine expected)")
print(f"  delay from the due second: p50 {p(0.5):.0f} ms, p99 {p(0.99):.0f} ms, max {delays[-1]:.0f} ms (goal: p99 at most 1000 ms)")
PY
