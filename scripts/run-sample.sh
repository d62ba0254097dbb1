#!/usr/bin/env bash
# Starts this build's meadow with the sample character Pip. First it registers the build's desktop
# entry for the current user, so that wanderkin-desktop:// links opened on the desktop reach it
# (it claims no file type: zip files stay with the archive manager).
#   scripts/run-sample.sh          after `cmake --workflow --preset dev`
#   BUILD_DIR=... scripts/run-sample.sh   for another build directory
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
meadow=$build/bin/meadow
pack=$build/share/wanderkin/examples/pip.zip

say() { echo "run-sample: $*" >&2; }
if [[ ! -x $meadow || ! -f $pack ]]; then
  say "$meadow or $pack is missing; build first: cmake --workflow --preset dev"
  exit 1
fi
if [[ -z ${DISPLAY:-} && -z ${WAYLAND_DISPLAY:-} ]]; then
  say "no display: neither DISPLAY nor WAYLAND_DISPLAY is set, and meadow needs a desktop"
  say "session to show its pets in. Run this from a graphical session."
  exit 1
fi

# The entry as installed, but starting this build's meadow and showing this build's icon. A path
# that the entry's quoting would have to escape is not registered; meadow still starts.
applications=${XDG_DATA_HOME:-$HOME/.local/share}/applications
if [[ $meadow == *[\"\`\$\\%\ ]* ]]; then
  say "not registering the desktop entry: the build path needs quoting ($meadow)"
else
  mkdir -p "$applications"
  icon=$build/share/icons/hicolor/256x256/apps/wanderkin.png
  sed -e "s|^Exec=meadow |Exec=$meadow |" -e "s|^Icon=.*|Icon=$icon|" \
    "$root/main/resources/wanderkin.desktop" >"$applications/wanderkin.desktop"
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database "$applications" || true
  fi
  if command -v xdg-mime >/dev/null; then
    xdg-mime default wanderkin.desktop x-scheme-handler/wanderkin-desktop || true
  fi
  say "registered $applications/wanderkin.desktop"
fi

exec "$meadow" "$pack"
