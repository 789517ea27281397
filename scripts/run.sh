#!/usr/bin/env bash
# `make run`: start the local workspace service (or reuse the one already running),
# register the morvex-bot:// scheme for this user, open the desktop window signed in
# with a fresh owner token, and stop the service again when the window closes.
#
#   scripts/run.sh [BUILD_DIR]
#
# Environment: MORVEX_PKI_DIR (certificate folder, default BUILD_DIR/pki),
# MORVEX_DATA_DIR (workspace folder, default $XDG_DATA_HOME/morvex-bot-service),
# MORVEX_RUN_HTTP / MORVEX_RUN_HTTPS (listen addresses, default 127.0.0.1:3040 / :3443).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
service="$build/morvex-bot-service"
app="$build/morvex-bot"
pki=${MORVEX_PKI_DIR:-$build/pki}
data=${MORVEX_DATA_DIR:-${XDG_DATA_HOME:-$HOME/.local/share}/morvex-bot-service}
http_addr=${MORVEX_RUN_HTTP:-127.0.0.1:3040}
https_addr=${MORVEX_RUN_HTTPS:-127.0.0.1:3443}

if [[ ! -x "$service" ]]; then
  echo "run.sh: $service is missing; build first (make build)" >&2
  exit 1
fi

ours() { curl -fsS --max-time 2 "http://$http_addr/health" 2>/dev/null | grep -q '"morvex-bot-service"'; }
port_busy() { (exec 3<>"/dev/tcp/${1%:*}/${1#*:}") 2>/dev/null; }

service_pid=""
cleanup() {
  if [[ -n "$service_pid" ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
    echo "Local service stopped."
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if ours; then
  echo "Reusing the local service already running on $http_addr."
else
  for addr in "$http_addr" "$https_addr"; do
    if port_busy "$addr"; then
      echo "run.sh: $addr is taken by another program; stop it and try again" >&2
      exit 1
    fi
  done
  args=(--data-dir "$data" --http "$http_addr" --https "$https_addr" --ui "$root/ui/dist" --quiet)
  if [[ -s "$pki/localhost.pem" && -s "$pki/localhost-key.pem" ]]; then
    args+=(--tls-cert "$pki/localhost.pem" --tls-key "$pki/localhost-key.pem")
  else
    echo "run.sh: no certificate in $pki (cmake --build $build --target local_pki)" >&2
    exit 1
  fi
  "$service" "${args[@]}" &
  service_pid=$!
  for _ in $(seq 1 100); do
    ours && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
      echo "run.sh: the local service did not start" >&2
      service_pid=""
      exit 1
    fi
    sleep 0.1
  done
  ours || { echo "run.sh: the local service does not answer on $http_addr" >&2; exit 1; }
fi

# The morvex-bot:// scheme opens this build's window (the sign-in page ends in it).
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
if [[ -x "$app" ]]; then
  mkdir -p "$apps"
  cat > "$apps/morvex-bot.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Morvex Bot
Comment=Morvex Bot — multi-agent AI staff console
Exec="$app" %u
Terminal=false
NoDisplay=true
MimeType=x-scheme-handler/morvex-bot;
DESKTOP
  if command -v update-desktop-database >/dev/null; then update-desktop-database "$apps" 2>/dev/null || true; fi
  if command -v xdg-mime >/dev/null; then xdg-mime default morvex-bot.desktop x-scheme-handler/morvex-bot 2>/dev/null || true; fi
fi

token=$("$service" token --data-dir "$data")

echo
echo "Browser mode: http://$http_addr/"
echo "  (sign in as the owner at http://$http_addr/v1/auth/native-start?next=%2F)"
echo "Workspace data: $data"
echo

if [[ -x "$app" ]]; then
  "$app" "morvex-bot://auth?token=$token" || true
else
  echo "The desktop program is not built ($app); the service runs until Ctrl+C."
  [[ -n "$service_pid" ]] && wait "$service_pid"
fi
