#!/usr/bin/env bash
# Start-up of `tarvik` with a history of 10,000 jobs against an empty Qt Quick Controls window
# (Material style, the app's window size), both drawn with OpenGL on a private Xvfb: time from
# exec to the first frame and peak RSS, medians of the runs, alternating the two programs.
# Every run starts on fresh HOME and XDG folders; tarvik's gets the history in its data folder.
# A third start, tarvik without a history, tells the app's own cost from the history's.
# With CACHES=kept each program keeps its XDG_CACHE_HOME from run to run (the warm-up fills it):
# Qt's and Mesa's compiled shaders are then found as at every start after a desktop's first.
# Usage: run_startup_bench.sh BUILD_DIR [RUNS (default 7)]
# With PROFILE_DIR set, every measured tarvik run is recorded there with `perf record -g`.
set -euo pipefail
build=$(realpath "$1")
runs=${2:-7}
bin=$build/bench/startup
for program in startup_launch startup_empty_window startup_tarvik startup_history; do
  [ -x "$bin/$program" ] || { echo "$bin/$program is missing: build with -DTARVIK_BUILD_BENCH=ON" >&2; exit 1; }
done
for tool in Xvfb dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/startup-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own; the server picks a free number and writes it.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
display=:$(head -1 "$work/display")

# A session bus, as a desktop has; both programs find the same one.
dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" 2>"$work/dbus.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.05; done
[ -S "$work/bus" ] || { echo "the session bus did not start: $(cat "$work/dbus.log")" >&2; exit 1; }

# Nothing of the network is reachable here, and a name lookup may hang for seconds on some
# machines: every request (the remote configuration, thumbnails) goes to a proxy on a loopback
# port where nothing listens and fails at once, the same way in every run.
proxy_port=
for candidate in 9 $(seq 47000 47100); do
  if ! ss -Htln "sport = :$candidate" | grep -q .; then proxy_port=$candidate; break; fi
done
[ -n "$proxy_port" ] || { echo "no closed loopback port for the proxy" >&2; exit 1; }
proxy=http://127.0.0.1:$proxy_port

run=$work/run
echo "writing the history of 10,000 jobs..."
"$bin/startup_history" "$work/history" "$run/home/Downloads/Tarvik"
[ -f "$work/history/downloads.db" ] && [ ! -e "$work/history/downloads.db-wal" ] \
  || { echo "the history was not written" >&2; exit 1; }

# Fresh folders for one run; tarvik's data folder (AppDataLocation: XDG_DATA_HOME/Tarvik) gets
# the history.
caches=${CACHES:-fresh}
[ "$caches" = fresh ] || [ "$caches" = kept ] || { echo "CACHES is fresh or kept" >&2; exit 1; }
cache_of() { # $1: empty|tarvik|bare
  if [ "$caches" = kept ]; then echo "$work/cache-$1"; else echo "$run/cache"; fi
}
fresh() {
  rm -rf "$run"
  mkdir -p "$run/home/Downloads" "$run/config" "$run/data" "$(cache_of "$1")" "$run/runtime"
  chmod 700 "$run/runtime"
  if [ "$1" = tarvik ]; then
    mkdir -p "$run/data/Tarvik"
    cp "$work/history/downloads.db" "$run/data/Tarvik/"
  fi
}
launch() { # $1: empty|tarvik|bare (tarvik without a history), then words before the program (a profiler)
  local which=$1; shift
  local program=$bin/startup_empty_window rows=
  [ "$which" = empty ] || program=$bin/startup_tarvik
  [ "$which" = bare ] && rows=0
  fresh "$which"
  env -i PATH="$PATH" LANG=C.UTF-8 HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" \
    XDG_CACHE_HOME="$(cache_of "$which")" XDG_RUNTIME_DIR="$run/runtime" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus" http_proxy="$proxy" https_proxy="$proxy" \
    HTTPS_PROXY="$proxy" ALL_PROXY="$proxy" ${QSG_INFO:+QSG_INFO=$QSG_INFO} ${rows:+STARTUP_HISTORY_ROWS=$rows} \
    "$bin/startup_launch" "$@" "$program"
}
field() { # $1: key, $2: launcher line
  sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" <<<"$2"
}
check() { # $1: program, $2: launcher line, $3: what the program wrote to stderr
  local status
  status=$(field status "$2")
  [ "$status" = 0 ] && [ -n "$(field first_frame_ms "$2")" ] \
    || { echo "$1 failed: $2" >&2; tail -20 "$3" >&2; exit 1; }
}

# One untimed start of each: libraries in the page cache, services the bus starts on demand up.
echo "warming up..."
warm=$(QSG_INFO=1 launch empty 2>"$work/qsg.log"); check empty "$warm" "$work/qsg.log"
warm=$(launch tarvik 2>"$work/stderr.log"); check tarvik "$warm" "$work/stderr.log"
warm=$(launch bare 2>"$work/stderr.log"); check bare "$warm" "$work/stderr.log"
renderer=$(sed -n 's/.*OpenGL VENDOR: *//p' "$work/qsg.log" | head -1)
loop=$(sed -n 's/.*scenegraph.general: \(.*render loop\).*/\1/p' "$work/qsg.log" | head -1)
echo "platform: xcb on Xvfb $display, ${loop:-unknown render loop}, OpenGL: ${renderer:-unknown}"
echo "network: requests fail at once on a closed loopback proxy ($proxy)"
if [ "$caches" = kept ]; then
  echo "caches: kept from run to run (a repeat start: compiled shaders are found)"
else
  echo "caches: fresh every run (a first start: every shader is compiled)"
fi

: >"$work/empty.txt"; : >"$work/tarvik.txt"; : >"$work/bare.txt"
for i in $(seq "$runs"); do
  line=$(launch empty 2>"$work/stderr.log"); check empty "$line" "$work/stderr.log"; echo "$line" >>"$work/empty.txt"
  profile=()
  [ -z "${PROFILE_DIR:-}" ] || profile=(perf record -q -g -o "$PROFILE_DIR/tarvik-$i.data" --)
  line=$(launch tarvik "${profile[@]}" 2>"$work/stderr.log"); check tarvik "$line" "$work/stderr.log"; echo "$line" >>"$work/tarvik.txt"
  [ -n "$(field history_shown_ms "$line")" ] || { echo "tarvik never showed the history: $line" >&2; exit 1; }
  line=$(launch bare 2>"$work/stderr.log"); check bare "$line" "$work/stderr.log"; echo "$line" >>"$work/bare.txt"
  echo "run $i: empty $(tail -1 "$work/empty.txt") | tarvik $(tail -1 "$work/tarvik.txt") | without history $(tail -1 "$work/bare.txt")"
done

median() { # $1: key, $2: file
  sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p" "$2" | sort -n | awk '
    { v[NR] = $1 }
    END { if (NR == 0) print "nan"; else print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}
e_ms=$(median first_frame_ms "$work/empty.txt")
e_rss=$(median peak_rss_kb "$work/empty.txt")
t_ms=$(median first_frame_ms "$work/tarvik.txt")
t_rss=$(median peak_rss_kb "$work/tarvik.txt")
t_hist=$(median history_shown_ms "$work/tarvik.txt")
b_ms=$(median first_frame_ms "$work/bare.txt")
b_rss=$(median peak_rss_kb "$work/bare.txt")
printf '\n%-28s %16s %14s %18s\n' "medians of $runs runs" "first frame ms" "peak RSS MB" "history shown ms"
printf '%-28s %16.1f %14.1f %18s\n' "empty Material window" "$e_ms" "$(awk -v k="$e_rss" 'BEGIN { print k / 1024 }')" "-"
printf '%-28s %16.1f %14.1f %18.1f\n' "tarvik, 10,000 jobs" "$t_ms" "$(awk -v k="$t_rss" 'BEGIN { print k / 1024 }')" "$t_hist"
printf '%-28s %16.1f %14.1f %18s\n' "tarvik, no history" "$b_ms" "$(awk -v k="$b_rss" 'BEGIN { print k / 1024 }')" "-"
awk -v a="$t_ms" -v b="$e_ms" -v c="$t_rss" -v d="$e_rss" -v h="$t_hist" 'BEGIN {
  printf "ratio tarvik/empty: first frame %.2f (goal <= 1.5), peak RSS %.2f (goal <= 2)\n", a / b, c / d
  printf "history shown at %.2f x the empty window'"'"'s first frame\n", h / b }'
awk -v a="$b_ms" -v b="$e_ms" -v c="$b_rss" -v d="$e_rss" 'BEGIN {
  printf "tarvik without a history/empty: first frame %.2f, peak RSS %.2f\n", a / b, c / d }'
