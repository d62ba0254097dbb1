# A compositing manager that starts or ends while a pet stands still: its transparent pixels show
# the desktop beneath all along, blended by the compositor or left out by the pet's shape.

# The pet's top-left corner, which is transparent, shows the backdrop (its colour in $corner).
corner_is_desktop() { corner=$("$PROBE" pixel $((x + 2)) $((y + 2))) && [[ $corner == "48 128 192" ]]; }
# corner_shows_desktop WHEN: it does, and goes on showing it for two seconds: a change of
# compositor redraws the screen, and the pet may answer it a moment later.
corner_shows_desktop() {
  local corner
  until_ 5 corner_is_desktop || fail "$1: a transparent corner shows $corner, not the desktop"
  holds 2 corner_is_desktop || fail "$1: a transparent corner came to show $corner, not the desktop"
}

case_compositor_change() {
  start_desktop
  if desktop_composites "$E2E_WM"; then
    echo "skip: compositor_change is for window managers that do not composite ($E2E_WM does)"
    exit 77
  fi
  "$PROBE" backdrop 3080c0 >/dev/null 2>&1 &
  pids+=($!)
  wait_window backdrop backdrop
  xcompmgr >/dev/null 2>&1 &
  local compositor=$!
  pids+=("$compositor")
  until_ 20 "$PROBE" composited || fail "xcompmgr did not start"
  start_meadow "$packs/still.zip"
  wait_window still "Still · Wanderkin"
  geometry "$still"
  corner_shows_desktop "with a compositor"
  kill "$compositor"
  until_ 10 eval '! "$PROBE" composited' || fail "xcompmgr did not end"
  corner_shows_desktop "after the compositor ended"
  xcompmgr >/dev/null 2>&1 &
  pids+=($!)
  until_ 20 "$PROBE" composited || fail "xcompmgr did not start again"
  corner_shows_desktop "with a compositor again"
  mkdir -p "$ARTIFACTS"
  "$PROBE" save "$ARTIFACTS/$case.png"
}
