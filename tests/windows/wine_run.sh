#!/usr/bin/env bash
# Runs a Windows test program under Wine in the tests' prefix ($WINEPREFIX, made by
# wine_prefix.sh) and answers its exit status. The program's other arguments pass through.
set -euo pipefail
[ -n "${WINEPREFIX:-}" ] && [ -f "$WINEPREFIX/system.reg" ] \
  || { echo "no Wine prefix at '${WINEPREFIX:-}' (the test windows_wine_prefix makes it)" >&2; exit 1; }
source "$(dirname "$0")/wine_env.sh"
status=0
wine "$@" || status=$?
# Whatever the program left running ends with it.
timeout 30 wineserver -w || true
exit "$status"
