#!/usr/bin/env bash
# Benchmark of voice in the local service (prints figures; no pass/fail):
#   1. transcription real-time factor: a 10-second spoken recording (espeak-ng, as
#      WAV and as WebM/Opus) through `transcribe`: seconds taken per second of sound;
#   2. speech synthesis: `speech` for texts of 100 and 2,400 characters: time per
#      100 characters (the spoken file stored as media included).
#
#   bench/voice/run.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
service="$build/morvex-bot-service"
[[ -x "$service" ]] || { echo "missing $service" >&2; exit 1; }

data=$(mktemp -d)
work=$(mktemp -d)
out=$(mktemp)
"$service" --data-dir "$data" --http 127.0.0.1:0 --https off --quiet >"$out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$data" "$work" "$out"' EXIT
for _ in $(seq 1 100); do grep -q "http=" "$out" && break; sleep 0.05; done
url=$(sed -nE 's/.*http=(http:[^ ]+) .*/\1/p' "$out")
token=$("$service" token --data-dir "$data")

# About ten seconds of speech.
text="hello world testing one two three. the quick brown fox jumps over the lazy dog. we are dictating a short note to the assistant about tomorrow."
espeak-ng -v en-us -s 150 -w "$work/ten.wav" "$text"
(cd "$work" && gst-launch-1.0 -q filesrc location=ten.wav ! decodebin ! audioconvert ! \
  audioresample ! opusenc ! webmmux ! filesink location=ten.webm)

python3 - "$url" "$token" "$work" <<'PY'
import json, statistics, sys, time, urllib.request, wave
url, token, work = sys.argv[1:4]
with wave.open(f"{work}/ten.wav") as w:
    seconds = w.getnframes() / w.getframerate()

def post(path, body, ctype):
    req = urllib.request.Request(url + path, data=body, method="POST",
                                 headers={"Authorization": "Bearer " + token, "Content-Type": ctype})
    t = time.perf_counter()
    with urllib.request.urlopen(req, timeout=300) as r:
        data = r.read()
    return time.perf_counter() - t, json.loads(data)

def form(name, data, mime):
    b = "----bench"
    head = (f"--{b}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
            f"Content-Type: {mime}\r\n\r\n").encode()
    tail = f"\r\n--{b}\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nen\r\n--{b}--\r\n".encode()
    return head + data + tail, f"multipart/form-data; boundary={b}"

print(f"recording: {seconds:.1f} s of speech")
for name, mime in (("ten.wav", "audio/wav"), ("ten.webm", "audio/webm;codecs=opus")):
    body, ctype = form(name, open(f"{work}/{name}", "rb").read(), mime)
    times = []
    for _ in range(3):
        took, reply = post("/v1/audio/transcriptions", body, ctype)
        times.append(took)
    m = statistics.median(times)
    print(f"transcribe {mime:24s} median {m:.2f} s  real-time factor {m / seconds:.3f}  heard: {reply['text'][:60]!r}")

base = "The meeting moved to Thursday at ten; bring the quarterly figures and the draft plan. "
for n in (100, 2400):
    t = (base * (n // len(base) + 1))[:n]
    times = []
    for _ in range(3):
        took, reply = post("/v1/audio/speech", json.dumps({"input": t}).encode(), "application/json")
        assert reply.get("ok"), reply
        times.append(took)
    m = statistics.median(times)
    print(f"speech {n:5d} chars: median {m * 1000:.0f} ms  ({m * 1000 * 100 / n:.0f} ms per 100 characters)")
PY
