#!/usr/bin/env bash
# Benchmark of the local service, on SQLite and then the same on PostgreSQL (a throwaway
# cluster through scripts/with-postgres.sh, when PostgreSQL 15 is installed); prints
# figures, no pass/fail:
#   1. wrk against GET /v1/bootstrap with an owner token: requests/s and latency percentiles
#      (goal: at least 20,000 requests/s with p99 under 10 ms, 16 connections);
#   2. the same for GET /v1/bots, whose list is read from the database on every call
#      (goal: at least 10,000 requests/s with p99 under 10 ms);
#   3. paging a thread of 100,000 messages against one of 100: time per page of 50
#      (goal: a ratio of at most 2);
#   4. time from posting a streamed turn to its first "data:" event, over N turns
#      (goal: under 50 ms).
#
#   bench/service/run.sh [BUILD_DIR] [SECONDS] [CONNECTIONS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-5}
connections=${3:-16}
service="$build/morvex-bot-service"
[[ -x "$service" ]] || { echo "missing $service" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

data=$(mktemp -d)
out=$(mktemp)
# MORVEX_BENCH_DATABASE=postgres (set for the second round) runs on a fresh database of
# the server in MORVEX_TEST_POSTGRES.
flags=()
target="$data/workspace.db"
if [[ ${MORVEX_BENCH_DATABASE:-} == postgres ]]; then
  psql -q "$MORVEX_TEST_POSTGRES" -c "CREATE DATABASE bench"
  target="${MORVEX_TEST_POSTGRES/\/postgres?/\/bench?}"
  flags=(--database "$target")
  echo "######## PostgreSQL $(psql -tA "$target" -c 'SHOW server_version')"
else
  echo "######## SQLite $(python3 -c 'import sqlite3; print(sqlite3.sqlite_version)')"
fi
echo
"$service" --data-dir "$data" "${flags[@]}" --http 127.0.0.1:0 --https off --quiet >"$out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data" "$out"' EXIT
for _ in $(seq 1 100); do grep -q "listening" "$out" && break; sleep 0.05; done
url=$(sed -nE 's/.*http=(http:[^ ]+) .*/\1/p' "$out")
token=$("$service" token --data-dir "$data" "${flags[@]}")

for path in /v1/bootstrap /v1/bots; do
  echo "== GET $path: wrk, ${seconds}s, $connections connections, 2 threads"
  wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "Authorization: Bearer $token" \
    "$url$path" | sed -n '/Latency Distribution/,/Requests\/sec/p;/Socket errors/p;/Non-2xx/p'
  echo
done

echo "== Paging a thread: 100,000 messages against 100, pages of 50"
python3 - "$url" "$token" "$target" <<'PY'
import http.client, json, sqlite3, statistics, subprocess, sys, time, urllib.parse
url, token, path = sys.argv[1], sys.argv[2], sys.argv[3]
u = urllib.parse.urlparse(url)
conn = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
H = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}

def call(method, p, body=None):
    conn.request(method, p, json.dumps(body) if body is not None else None, H)
    r = conn.getresponse()
    data = r.read()
    if r.status >= 300:
        raise SystemExit(f"{method} {p}: {r.status} {data[:200]!r}")
    return json.loads(data)

threads = {}
for n in (100, 100_000):
    t = call("POST", "/v1/bots/research-analyst/threads", {"title": f"bench {n}"})["thread"]["id"]
    threads[n] = t
if path.startswith("postgresql://"):
    for n, t in threads.items():
        subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", path, "-c",
            "INSERT INTO messages (id, bot_id, thread_id, role, text, status, data, created_at, updated_at) "
            f"SELECT 'b{n}_' || i, 'research-analyst', '{t}', CASE WHEN i % 2 = 0 THEN 'user' ELSE 'assistant' END, "
            "'message ' || i || ' of the benchmark thread', 'done', '{}', 1700000000000 + i, 1700000000000 + i "
            f"FROM generate_series(0, {n - 1}) AS i; ANALYZE messages"], check=True)
else:
    db = sqlite3.connect(path, timeout=30)
    with db:
        for n, t in threads.items():
            db.executemany(
                "INSERT INTO messages (id, bot_id, thread_id, role, text, status, data, created_at, updated_at) "
                "VALUES (?, 'research-analyst', ?, ?, ?, 'done', '{}', ?, ?)",
                ((f"b{n}_{i}", t, "user" if i % 2 == 0 else "assistant", f"message {i} of the benchmark thread", 1700000000000 + i, 1700000000000 + i) for i in range(n)))
    db.close()

def per_page(thread, pages):
    # Walks `pages` pages back from the newest (wrapping to the start when the thread is
    # shorter); returns the median time of one page in ms.
    times, cursor = [], None
    for _ in range(pages):
        q = f"/v1/bots/research-analyst/messages?threadId={thread}&limit=50" + (f"&cursor={cursor}" if cursor else "")
        t0 = time.perf_counter()
        page = call("GET", q)
        times.append(time.perf_counter() - t0)
        cursor = page.get("nextCursor")
    return statistics.median(times) * 1000

for _ in range(2):  # warm both threads' pages into the cache
    per_page(threads[100], 20); per_page(threads[100_000], 20)
small = per_page(threads[100], 400)
large = per_page(threads[100_000], 400)
# Deep pages of the long thread: start 90,000 messages back.
deep = call("GET", f"/v1/bots/research-analyst/messages?threadId={threads[100_000]}&limit=500")
cursor = deep["nextCursor"]
for _ in range(180):
    cursor = call("GET", f"/v1/bots/research-analyst/messages?threadId={threads[100_000]}&limit=500&cursor={cursor}")["nextCursor"]
times = []
for _ in range(200):
    t0 = time.perf_counter()
    page = call("GET", f"/v1/bots/research-analyst/messages?threadId={threads[100_000]}&limit=50&cursor={cursor}")
    times.append(time.perf_counter() - t0)
    cursor = page.get("nextCursor") or cursor
deep_ms = statistics.median(times) * 1000
print(f"page of 50, thread of 100: median {small:.3f} ms")
print(f"page of 50, thread of 100,000 (newest pages): median {large:.3f} ms")
print(f"page of 50, thread of 100,000 (90,000 back): median {deep_ms:.3f} ms")
print(f"ratio 100,000 / 100: {large / small:.2f} (newest), {deep_ms / small:.2f} (deep)")
PY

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

# The same figures on PostgreSQL.
if [[ -z ${MORVEX_BENCH_DATABASE:-} && -x /usr/lib/postgresql/15/bin/initdb ]]; then
  kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
  echo
  here=$(cd "$(dirname "$0")" && pwd)
  MORVEX_BENCH_DATABASE=postgres "$here/../../scripts/with-postgres.sh" "$here/run.sh" "$build" "$seconds" "$connections"
fi
