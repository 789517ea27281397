#!/usr/bin/env bash
# Benchmark of mail in the local service (prints figures; no pass/fail):
#   1. SMTP intake: 1,000 messages of 20 KB over one smtplib connection: messages per
#      second, and the service's resident memory before and after;
#   2. the first page (50, with bodies) of a 50,000-message mailbox against a
#      50-message one: median time per page and their ratio (goal: at most 2).
#
#   bench/mail/run.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
service="$build/morvex-bot-service"
[[ -x "$service" ]] || { echo "missing $service" >&2; exit 1; }

data=$(mktemp -d)
out=$(mktemp)
"$service" --data-dir "$data" --http 127.0.0.1:0 --https off --smtp 127.0.0.1:0 --quiet >"$out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data" "$out"' EXIT
for _ in $(seq 1 100); do grep -q "listening" "$out" && break; sleep 0.05; done
url=$(sed -nE 's/.*http=(http:[^ ]+) .*/\1/p' "$out")
smtp=$(sed -nE 's/.*smtp=smtp:\/\/[^:]+:([0-9]+).*/\1/p' "$out")
token=$("$service" token --data-dir "$data")

python3 - "$url" "$token" "$smtp" "$pid" "$data/workspace.db" <<'PY'
import http.client, json, smtplib, sqlite3, statistics, sys, time, urllib.parse
url, token, smtp_port, pid, db = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
u = urllib.parse.urlparse(url)
conn = http.client.HTTPConnection(u.hostname, u.port, timeout=30)
H = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}

def call(method, p, body=None):
    conn.request(method, p, json.dumps(body) if body is not None else None, H)
    r = conn.getresponse()
    data = r.read()
    if r.status >= 300:
        raise SystemExit(f"{method} {p}: {r.status} {data[:200]!r}")
    return json.loads(data) if data else None

def rss_kib():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

call("POST", "/v1/mail/domains", {"domain": "bench.test"})
call("POST", "/v1/mail/domains/bench.test/verify", {"verified": True})
big = call("POST", "/v1/mail/address", {"prefix": "big"})["address"]
small = call("POST", "/v1/mail/address", {"prefix": "small"})["address"]

print("== SMTP intake: 1,000 messages of 20 KB, one connection")
body = ("Lorem ipsum dolor sit amet, verification code 482913, consectetur elit.\r\n" * 280)[:20 * 1024]
msg = ("From: sender@elsewhere.test\r\nTo: big@bench.test\r\nSubject: Bench message\r\n"
       "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body)
before = rss_kib()
start = time.perf_counter()
with smtplib.SMTP("127.0.0.1", smtp_port, timeout=60) as s:
    s.ehlo("bench.test")
    for _ in range(1000):
        s.sendmail("sender@elsewhere.test", ["big@bench.test"], msg)
took = time.perf_counter() - start
after = rss_kib()
print(f"  {1000 / took:.0f} messages/s ({took:.2f} s); resident memory {before / 1024:.1f} MiB -> {after / 1024:.1f} MiB")

# Fill the big mailbox to 50,000 and the small one to 50 directly in the database.
print("== First page: 50,000-message mailbox against 50, first page of 50 with bodies")
lite = sqlite3.connect(db, timeout=30)
seq = lite.execute("SELECT COALESCE(MAX(seq), 0) FROM mail_messages").fetchone()[0]
now = int(time.time() * 1000)
text = body[:2000]
def rows(box, n, first):
    for i in range(n):
        yield (f"mm_b{box}{first + i}", box, first + i, "a@b.test", "", f"Message {i}", now + i,
               0, 0, "inbox", None, None, text, len(text), "From: a@b.test", "[]", "", len(text), len(text))
have = lite.execute("SELECT COUNT(*) FROM mail_messages WHERE mailbox_id = ?", (big["id"],)).fetchone()[0]
cols = ("id, mailbox_id, seq, from_addr, from_name, subject, received_at, is_read, starred, folder, code, "
        "reason, text, text_bytes, headers, attachments, message_id, raw_bytes, stored_bytes")
lite.executemany(f"INSERT INTO mail_messages ({cols}) VALUES ({','.join('?' * 19)})", rows(big["id"], 50000 - have, seq + 1))
lite.executemany(f"INSERT INTO mail_messages ({cols}) VALUES ({','.join('?' * 19)})", rows(small["id"], 50, seq + 60000))
lite.commit()
lite.close()

def page_ms(box):
    path = f"/v1/mail/messages?mailboxId={box}&folder=inbox&limit=50&body=1"
    call("GET", path)
    times = []
    for _ in range(60):
        t = time.perf_counter()
        call("GET", path)
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)

b, s = page_ms(big["id"]), page_ms(small["id"])
print(f"  50,000 messages: {b:.2f} ms; 50 messages: {s:.2f} ms; ratio {b / s:.2f}")
PY
