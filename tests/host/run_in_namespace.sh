#!/usr/bin/env bash
# Runs the real program inside a private network and mount namespace (started as
# `unshare -rnm run_in_namespace.sh`): loopback up, the service names on 127.0.0.1 through a
# bind-mounted hosts file, the fake service on port 443 with its certificate added to a
# bind-mounted CA bundle. The program runs until the file STOP appears in WORK.
# Environment: WORK, FAKE_SERVICE, TARVIK, ORIGIN_HOST, FILE_HOST and the program's HOME/XDG_*.
set -euo pipefail
ip link set lo up
printf '127.0.0.1 localhost %s %s\n' "$ORIGIN_HOST" "$FILE_HOST" > "$WORK/hosts"
mount --bind "$WORK/hosts" /etc/hosts

mkdir -p "$WORK/cert"
"$FAKE_SERVICE" --port 443 --cert-dir "$WORK/cert" > "$WORK/fake.log" 2>&1 &
fake=$!
for _ in $(seq 100); do grep -q '^ca-file ' "$WORK/fake.log" && break; sleep 0.1; done
grep -q '^ca-file ' "$WORK/fake.log" || { echo "the fake service did not start"; cat "$WORK/fake.log"; exit 1; }
cat /etc/ssl/certs/ca-certificates.crt "$WORK/cert/cert.pem" > "$WORK/ca.crt"
mount --bind "$WORK/ca.crt" /etc/ssl/certs/ca-certificates.crt

QT_QPA_PLATFORM=offscreen "$TARVIK" > "$WORK/tarvik.log" 2>&1 &
tarvik=$!
for _ in $(seq 900); do [ -e "$WORK/STOP" ] && break; kill -0 "$tarvik" 2>/dev/null || break; sleep 0.1; done
kill "$tarvik" "$fake" 2>/dev/null || true
wait || true
