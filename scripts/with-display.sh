#!/usr/bin/env bash
# Runs a command inside a fresh D-Bus session on a display. Uses the current
# display when there is one, otherwise starts Xvfb on a free display number.
set -euo pipefail
if [[ -z ${DISPLAY:-} || ${MORVEX_FORCE_XVFB:-0} == 1 ]]; then
  n=99
  while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
  export DISPLAY=":$n"
fi
# No exec while an Xvfb of ours runs: the EXIT trap has to stop it afterwards.
if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} || ${MORVEX_FORCE_XVFB:-0} == 1 ]]; then
  if [[ -n ${xvfb:-} ]]; then
    dbus-run-session -- "$@"
    exit
  fi
  exec dbus-run-session -- "$@"
fi
if [[ -n ${xvfb:-} ]]; then
  "$@"
  exit
fi
exec "$@"
