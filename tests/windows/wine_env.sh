# Sourced by wine_prefix.sh and wine_run.sh: Wine for tests, in the prefix $WINEPREFIX, alone.
# 64-bit only, quiet, no display (the null graphics driver), no Mono or Gecko installers, and no
# hand-over of files or links to the host's desktop (winebrowser would call xdg-open).
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winebrowser.exe="
unset DISPLAY WAYLAND_DISPLAY
# Wine keeps its own files below HOME: a private one next to the prefix.
export HOME="$WINEPREFIX.home"
mkdir -p "$HOME"
command -v wine >/dev/null || { echo "wine is missing (scripts/setup installs wine and wine64)" >&2; exit 1; }
