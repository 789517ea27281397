#!/usr/bin/env bash
# Benchmark of the local service (prints figures; no pass/fail):
#   1. wrk against GET /v1/bootstrap with an owner token: requests/s and latency percentiles
#      (goal: at least 5,000 requests/s with p99 under 20 ms on this machine);
#   2. time from posting a streamed turn to its first "data:" event, over N turns
#      (goal: under 50 ms).
#
#   bench/service/run.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
connections=${3:-16}
service="$build/morvex-bot-service"
[[ -x "$service" ]] || { echo "missing $service" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

data=$(mktemp -d)
out=$(mktemp)
"$service" --data-dir "$data" --http 127.0.0.1:0 --https off --quiet >"$out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data" "$out"' EXIT
for _ in $(seq 1 100); do grep -q "listening" "$out" && break; sleep 0.05; done
url=$(sed -nE 's/.*http=(http:[^ ]+) .*/\1/p' "$out")
token=$("$service" token --data-dir "$data")

echo "== GET /v1/bootstrap: wrk, ${seconds}s, $connections connections, 2 threads"
wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "Authorization: Bearer $token" \
  "$url/v1/bootstrap" | sed -n '/Latency Distribution/,/Requests\/sec/p;/Socket errors/p;/Non-2xx/p'

echo
echo "== Streamed turn: time to the first event (chat mode, 50 turns, one at a time)"
python3 - "$url" "$token" <<'PY'
import http.client, json, statistics, sys, time, urllib.parse
url, token = sys.argv[1], sys.argv[2]
u = urllib.parse.urlparse(url)
firsts, totals = [], []
for i in range(50):
    conn = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
    body = json.dumps({"text": f"benchmark turn {i}", "stream": True, "mode": "chat"})
    t0 = time.perf_counter()
    conn.request("POST", "/v1/bots/chief-of-staff/chat", body,
                 {"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    resp = conn.getresponse()
    first = None
    while True:
        line = resp.fp.readline()
        if not line:
            break
        if line.startswith(b"data:") and first is None:
            first = time.perf_counter() - t0
        if b'"type":"done"' in line or b'"type":"error"' in line:
            break
    totals.append(time.perf_counter() - t0)
    firsts.append(first)
    conn.close()
ms = sorted(f * 1000 for f in firsts)
print(f"first event: median {statistics.median(ms):.2f} ms, p95 {ms[int(len(ms) * 0.95) - 1]:.2f} ms, max {ms[-1]:.2f} ms")
print(f"whole demo turn: median {statistics.median(totals) * 1000:.0f} ms")
PY
