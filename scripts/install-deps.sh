#!/usr/bin/env bash
# Installs what the build and the test suites need on Debian 12, skipping what
# is already there. Uses sudo for apt-get when not running as root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config git ca-certificates openssl
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev libssl-dev libidn2-dev libbrotli-dev brotli
  nlohmann-json3-dev libcpp-httplib-dev libsqlite3-dev libpq-dev postgresql-15 libhowardhinnant-date-dev tzdata
  libgmime-3.0-dev python3-aiosmtpd
  libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  xvfb xauth dbus dbus-x11 imagemagick chromium fonts-noto-cjk fonts-noto-color-emoji
  nodejs npm wrk
  x11vnc novnc python3-websockify openbox xterm xdotool bubblewrap
  espeak-ng pocketsphinx pocketsphinx-en-us
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
)

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from elsewhere; only ask apt when the command is absent.
  case "$p" in
    nodejs) command -v node >/dev/null 2>&1 && continue ;;
    npm) command -v npm >/dev/null 2>&1 && continue ;;
  esac
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing Debian packages: ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# JavaScript packages, exactly as pinned in package-lock.json; skipped when
# node_modules already matches the lock file.
stamp=node_modules/.package-lock.json
if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
  npm ci --no-audit --no-fund
fi
