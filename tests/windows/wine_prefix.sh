#!/usr/bin/env bash
# Makes or removes the private Wine prefix of the Windows units' tests.
# Usage: wine_prefix.sh create|remove PREFIX
set -euo pipefail
action=$1
export WINEPREFIX=$(realpath -m "$2")
source "$(dirname "$0")/wine_env.sh"

stop_server() {
  timeout 30 wineserver -k 2>/dev/null || true
  timeout 30 wineserver -w 2>/dev/null || true
}

case "$action" in
  create)
    stop_server
    rm -rf "$WINEPREFIX" "$HOME"
    mkdir -p "$HOME"
    timeout 150 wine wineboot --init
    # No window of any test reaches a display.
    timeout 30 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null
    timeout 60 wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "the Wine prefix was not made" >&2; exit 1; }
    echo "Wine prefix ready: $WINEPREFIX ($(wine --version))"
    ;;
  remove)
    stop_server
    rm -rf "$WINEPREFIX" "$HOME"
    ;;
  *)
    echo "usage: $0 create|remove PREFIX" >&2
    exit 2
    ;;
esac
