#!/usr/bin/env bash
# Downloads one 1 GiB file over HTTPS on loopback from nginx, alternately with the transfer
# service (transfer_fetch), with curl, and with curl followed by an fdatasync of its file (the
# service syncs a finished file before it moves it into place), and prints throughput, CPU
# seconds per GB and peak RSS of each, with the ratios (medians of the runs).
# Then fetches three copies at once with the service, for its peak RSS growth.
# Usage: run_transfer_bench.sh PATH/TO/transfer_fetch [RUNS (default 5)]
# With PROFILE_DIR set, every measured run of curl and of the service is recorded there with
# `perf record -g` (the figures then include perf's own cost).
set -euo pipefail
fetch=$(realpath "$1")
runs=${2:-5}
size=$((1024 * 1024 * 1024))
command -v nginx >/dev/null || { echo "nginx is missing (scripts/bench installs nginx-light)" >&2; exit 1; }

work=$(mktemp -d /tmp/transfer-bench-XXXXXX)
nginx_pid=
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
mkdir -p "$work/www" "$work/out" "$work/nginx"

echo "making the 1 GiB file and a throw-away certificate..."
head -c "$size" /dev/urandom > "$work/www/big.bin"
chmod 644 "$work/www/big.bin"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=bench.example \
  -addext subjectAltName=DNS:bench.example -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

# A free port on loopback.
port=
for _ in $(seq 50); do
  candidate=$((20000 + RANDOM % 40000))
  if ! ss -Htln "sport = :$candidate" | grep -q .; then port=$candidate; break; fi
done
[ -n "$port" ] || { echo "no free port" >&2; exit 1; }

cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
user root;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    server_name bench.example;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    root $work/www;
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work/nginx" &
nginx_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null --connect-to "bench.example:443:127.0.0.1:$port" --cacert "$work/cert.pem" \
    https://bench.example/ -w '%{http_code}' 2>/dev/null | grep -q . && break
  sleep 0.1
done

url=https://bench.example/big.bin
connect="bench.example:443:127.0.0.1:$port"
profile=()
run_no=0
profiled() { # $1: name of the profile
  profile=()
  [ -z "${PROFILE_DIR:-}" ] || profile=(perf record -q -g -o "$PROFILE_DIR/$1-$run_no.data" --)
}

# One measured run: "seconds user system maxrss_kb" into $work/time.
run_curl() {
  profiled curl
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "${profile[@]}" \
    curl -sS -o "$work/out/big.bin" --connect-to "$connect" --cacert "$work/cert.pem" "$url"
}
run_curl_synced() {
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
    sh -c 'curl -sS -o "$1" --connect-to "$2" --cacert "$3" "$4" && sync -d "$1"' sh \
    "$work/out/big.bin" "$connect" "$work/cert.pem" "$url"
}
run_service() {
  rm -rf "$work/state"
  profiled service
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "${profile[@]}" \
    "$fetch" "$url" "$work/out" "$work/state" "$connect" "$work/cert.pem" > "$work/fetch.out"
}
# Checks the file, then deletes it and lets its pages reach the disk before the next run, so
# that no run pays for the previous one's write-back.
check() {
  local file=$1
  [ "$(stat -c %s "$file")" -eq "$size" ] || { echo "wrong size: $file" >&2; exit 1; }
  rm -f "$file"
  sync
}

echo "warming up (page cache)..."
PROFILE_DIR= run_curl; check "$work/out/big.bin"

: > "$work/curl.txt"; : > "$work/synced.txt"; : > "$work/service.txt"
for i in $(seq "$runs"); do
  run_no=$i
  run_curl; check "$work/out/big.bin"; cat "$work/time" >> "$work/curl.txt"
  run_curl_synced; check "$work/out/big.bin"; cat "$work/time" >> "$work/synced.txt"
  run_service; check "$work/out/file.bin"
  echo "$(cat "$work/time") $(sed -n 's/rss_growth_kb=//p' "$work/fetch.out")" >> "$work/service.txt"
  echo "run $i: curl $(tail -1 "$work/curl.txt") | curl+sync $(tail -1 "$work/synced.txt") | service $(tail -1 "$work/service.txt")"
done

# Medians: MB/s, CPU s per GB, peak RSS MB (and the service's RSS growth during the transfer).
summary() {
  awk -v size="$size" '
    { mbs[NR] = size / 1e6 / $1; cpu[NR] = ($2 + $3) / (size / 1e9); rss[NR] = $4 / 1024; grow[NR] = ($5 == "" ? -1 : $5 / 1024) }
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END { printf "%.1f %.3f %.1f %.1f\n", median(mbs, NR), median(cpu, NR), median(rss, NR), median(grow, NR) }' "$1"
}
read -r c_mbs c_cpu c_rss _ < <(summary "$work/curl.txt")
read -r y_mbs y_cpu y_rss _ < <(summary "$work/synced.txt")
read -r s_mbs s_cpu s_rss s_grow < <(summary "$work/service.txt")
printf '%-10s %10s %14s %12s\n' "" "MB/s" "CPU s per GB" "peak RSS MB"
printf '%-10s %10s %14s %12s\n' curl "$c_mbs" "$c_cpu" "$c_rss"
printf '%-10s %10s %14s %12s\n' curl+sync "$y_mbs" "$y_cpu" "$y_rss"
printf '%-10s %10s %14s %12s   (RSS growth during the transfer: %s MB)\n' service "$s_mbs" "$s_cpu" "$s_rss" "$s_grow"
awk -v a="$s_mbs" -v b="$c_mbs" -v c="$s_cpu" -v d="$c_cpu" \
  'BEGIN { printf "ratio service/curl: throughput %.3f (goal >= 1.10), CPU per GB %.3f (goal <= 0.85)\n", a / b, c / d }'
awk -v a="$s_mbs" -v b="$y_mbs" 'BEGIN { printf "ratio service/(curl+sync): throughput %.3f\n", a / b }'

echo "three copies at once with the service..."
rm -rf "$work/state"
"$fetch" "$url" "$work/out" "$work/state" "$connect" "$work/cert.pem" 3 > "$work/fetch.out"
for n in 1 2 3; do check "$work/out/file-$n.bin"; done
awk -v kb="$(sed -n 's/rss_growth_kb=//p' "$work/fetch.out")" \
  'BEGIN { printf "service, three at once: peak RSS growth %.1f MB (goal < 64)\n", kb / 1024 }'
