#!/usr/bin/env bash
# Benchmark of the bots' computers in the local service; prints figures, no pass/fail:
#   1. first viewer frame: from asking a sleeping computer to wake ("ensure") to the
#      first framebuffer update read through the viewer's WebSocket (goal: at most 2 s);
#   2. memory of one idle computer: PSS and RSS summed over its processes (Xvfb,
#      openbox, x11vnc) (goal: at most 80 MiB);
#   3. GET /v1/bootstrap throughput with no computer awake and with 5 awake
#      (goal: within 10 %).
#
#   bench/computer/run.sh [BUILD_DIR] [SECONDS] [ROUNDS]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
seconds=${2:-5}
rounds=${3:-5}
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

bootstrap() {
  wrk -t2 -c16 -d"${seconds}s" -H "Authorization: Bearer $token" "$url/v1/bootstrap" |
    sed -nE 's/^Requests\/sec: *([0-9.]+).*/\1/p'
}

echo "== GET /v1/bootstrap, no computer awake: wrk ${seconds}s, 16 connections"
none=$(bootstrap)
echo "requests/s: $none"
echo

python3 - "$url" "$token" "$pid" "$rounds" <<'PY'
import base64, http.client, json, os, re, socket, statistics, struct, sys, time, urllib.parse
url, token, service_pid, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
u = urllib.parse.urlparse(url)
H = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}

def call(method, path, body=None):
    c = http.client.HTTPConnection(u.hostname, u.port, timeout=60)
    c.request(method, path, body=None if body is None else json.dumps(body), headers=H)
    r = c.getresponse()
    data = r.read()
    return r.status, r.getheader("Location"), data

def ws_frame(payload):
    mask = os.urandom(4)
    head = bytes([0x82]) + (bytes([0x80 | len(payload)]) if len(payload) < 126
                            else bytes([0x80 | 126]) + struct.pack(">H", len(payload)))
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))

class Ws:
    def __init__(self, port, path):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall((f"GET /{path} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                        f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(1)
        assert b" 101 " in head, head
        self.raw, self.data = b"", b""
    def send(self, b): self.s.sendall(ws_frame(b))
    def read(self, n):
        while len(self.data) < n:
            self.raw += self.s.recv(65536)
            while len(self.raw) >= 2:
                ln, at = self.raw[1] & 0x7f, 2
                if ln == 126:
                    if len(self.raw) < 4: break
                    ln, at = struct.unpack(">H", self.raw[2:4])[0], 4
                elif ln == 127:
                    if len(self.raw) < 10: break
                    ln, at = struct.unpack(">Q", self.raw[2:10])[0], 10
                if len(self.raw) < at + ln: break
                self.data += self.raw[at:at + ln]
                self.raw = self.raw[at + ln:]
        out, self.data = self.data[:n], self.data[n:]
        return out

def first_frame(bot):
    t0 = time.monotonic()
    status, _, body = call("POST", f"/v1/bots/{bot}/computer/ensure", {})
    assert status == 200, body
    vnc = json.loads(body)["computer"]["vncUrl"]
    status, loc, _ = call("GET", vnc)
    m = re.match(r"http://127\.0\.0\.1:(\d+)/vnc_lite\.html\?path=(websockify%3Ft%3D[0-9a-f]+)", loc)
    ws = Ws(int(m.group(1)), urllib.parse.unquote(m.group(2)))
    assert ws.read(12) == b"RFB 003.008\n"
    ws.send(b"RFB 003.008\n"); ws.read(2); ws.send(b"\x01"); ws.read(4); ws.send(b"\x01")
    init = ws.read(24); ws.read(struct.unpack(">I", init[20:24])[0])
    w, h = struct.unpack(">HH", init[:4])
    ws.send(struct.pack(">BBHHHH", 3, 0, 0, 0, w, h))
    assert ws.read(1) == b"\x00"
    return time.monotonic() - t0, ws

def children():
    kids = []
    for name in os.listdir("/proc"):
        if not name.isdigit(): continue
        try:
            stat = open(f"/proc/{name}/stat").read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if int(fields[1]) == service_pid and fields[0] != "Z":
            kids.append(int(name))
    return kids

def memory_kib(pids):
    pss = rss = 0
    for p in pids:
        for line in open(f"/proc/{p}/smaps_rollup"):
            if line.startswith("Pss:"): pss += int(line.split()[1])
            if line.startswith("Rss:"): rss += int(line.split()[1])
    return pss, rss

bot = "chief-of-staff"
print(f"== First viewer frame after Open, a sleeping computer each time ({rounds} rounds)")
times = []
for i in range(rounds):
    t, ws = first_frame(bot)
    times.append(t * 1000)
    ws.s.close()
    if i == rounds - 1:
        # Idle: the viewer gone, nothing drawn for a moment.
        time.sleep(2)
        names = sorted(open(f"/proc/{p}/comm").read().strip() for p in children())
        pss, rss = memory_kib(children())
    call("POST", f"/v1/bots/{bot}/computer/sleep", {})
times.sort()
print(f"ms: median {statistics.median(times):.0f}, best {times[0]:.0f}, worst {times[-1]:.0f}")
print()
print(f"== Memory of one idle computer ({', '.join(names)})")
print(f"PSS {pss / 1024:.1f} MiB, RSS {rss / 1024:.1f} MiB")
print()

# Five computers awake for the throughput round.
for i in range(5):
    status, _, body = call("POST", "/v1/bots", {"name": f"Bench {i}"})
    bid = json.loads(body)["bot"]["id"]
    status, _, body = call("POST", f"/v1/bots/{bid}/computer/ensure", {})
    assert json.loads(body)["computer"]["phase"] == "running", body
PY
echo "== GET /v1/bootstrap, 5 computers awake: wrk ${seconds}s, 16 connections"
five=$(bootstrap)
echo "requests/s: $five"
python3 -c "import sys; a,b=float(sys.argv[1]),float(sys.argv[2]); print(f'change: {100*(b-a)/a:+.1f} %')" "$none" "$five"
