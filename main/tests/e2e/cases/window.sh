# The library window as the only way in: a desktop with no tray (Mutter's or openbox's, unless
# E2E_WM says otherwise), where its menu (F10, or its button in the top right corner) holds every action.
# Sourced by run.sh.

# A desktop with no tray: Mutter's where it is installed (scripts/setup.sh desktops), else
# openbox's, which has none of its own either.
trayless_desktop() {
  if [[ -z ${E2E_WM:-} ]]; then
    E2E_WM=openbox
    desktop_available mutter && E2E_WM=mutter
  fi
  export E2E_WM
  start_desktop
}

# The window's menu gets keys $1...: F10 opens it, as in GNOME's applications.
window_menu() {
  local before
  before=$({ xdotool search --onlyvisible --classname meadow 2>/dev/null || true; } | wc -l)
  xdotool windowactivate --sync "$window" key --clearmodifiers F10 2>/dev/null || true
  until_ 10 sh -c "[ \$(xdotool search --onlyvisible --classname meadow | wc -l) -gt $before ]" ||
    fail "F10 opened no menu in the library window"
  xdotool key --delay 80 "$@"
}

# Its items from the top: Choose a Pack…, Start at login, Hide pets (Show pets), Quit Wanderkin.
case_window_menu() {
  trayless_desktop
  start_meadow "$packs/walker.zip"
  wait_window walker "Walker · Wanderkin"
  until_ 10 eval '! visible "$library" >/dev/null' || fail "the library window stayed shown"
  timeout 20 "$MEADOW" || fail "the reopening launch did not end well"
  wait_window window "$library"

  # Start at login, turned on and off again from the window.
  local entry="$XDG_CONFIG_HOME/autostart/wanderkin.desktop"
  window_menu Down Down Return
  until_ 10 test -e "$entry" || fail "start at login left no autostart entry"
  window_menu Down Down Return
  until_ 10 eval '[[ ! -e $entry ]] || grep -q "^Hidden=true" "$entry"' ||
    fail "start at login stayed on: $(cat "$entry")"

  # Hide pets: the walker goes and stands still; Show pets: it comes back where it went.
  window_menu Down Down Down Return
  until_ 10 eval '! visible "Walker · Wanderkin" >/dev/null' || fail "Hide pets left the walker"
  geometry "$walker"
  local hidden_x=$x hidden_y=$y
  sleep 1
  window_menu Down Down Down Return
  until_ 10 eval 'visible "Walker · Wanderkin" >/dev/null' || fail "Show pets did not bring it back"
  geometry "$walker"
  ((y == hidden_y && x >= hidden_x - 60 && x <= hidden_x + 60)) ||
    fail "the walker came back at $x,$y; it went at $hidden_x,$hidden_y"

  # Hidden as meadow quits by its menu, it comes back hidden, and the window says meadow runs.
  window_menu Down Down Down Return
  until_ 10 eval '! visible "Walker · Wanderkin" >/dev/null' || fail "Hide pets left the walker"
  window_menu Up Return
  until_ 10 eval '! running' || fail "Quit in the window's menu did not quit"
  wait "$meadow" || fail "meadow ended with status $?"
  grep -q '"Hidden":true' "$XDG_STATE_HOME/wanderkin/pets.json" ||
    fail "the pets were not remembered hidden: $(cat "$XDG_STATE_HOME/wanderkin/pets.json")"
  start_meadow
  wait_window window "$library"
  sleep 2
  ! visible "Walker · Wanderkin" >/dev/null || fail "the hidden walker came back in sight"
  window_menu Down Down Down Return
  until_ 10 eval 'visible "Walker · Wanderkin" >/dev/null' || fail "Show pets did not bring it back"

  # Escape in the picker's open list closes the list and leaves the window; the next Escape
  # closes the window (the walker stays, and so does meadow).
  local before
  before=$({ xdotool search --onlyvisible --classname meadow 2>/dev/null || true; } | wc -l)
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+Down 2>/dev/null || true
  until_ 10 sh -c "[ \$(xdotool search --onlyvisible --classname meadow | wc -l) -gt $before ]" ||
    fail "Alt+Down opened no list in the picker"
  xdotool key Escape
  until_ 10 sh -c "[ \$(xdotool search --onlyvisible --classname meadow | wc -l) -eq $before ]" ||
    fail "Escape left the picker's list open"
  holds 1 eval 'visible "$library" >/dev/null' || fail "Escape in the open list closed the window"
  xdotool windowactivate --sync "$window" key --clearmodifiers Escape 2>/dev/null || true
  until_ 10 eval '! visible "$library" >/dev/null' || fail "Escape did not close the window"
  running || fail "meadow ended with its library window, with the walker on screen"
  timeout 20 "$MEADOW" || fail "the reopening launch did not end well"
  wait_window window "$library"

  # Every window of meadow's is one the window manager takes as it is: Mutter warns of a
  # WM_TRANSIENT_FOR that names a window it does not manage.
  cp "$work/wm.log" "$ARTIFACTS/window_menu-wm.log"
  ! grep "WM_TRANSIENT_FOR" "$work/wm.log" || fail "$E2E_WM found meadow's WM_TRANSIENT_FOR invalid"
  window_menu Up Return
  until_ 10 eval '! running' || fail "Quit in the window's menu did not quit"
}

# Pictures of the library window in English, German and Japanese, with a failure, for a person to
# look at (ARTIFACTS/window-<language>-<scale>.png).
case_window_shots() {
  trayless_desktop
  mkdir -p "$ARTIFACTS"
  echo "not a pack" >"$packs/broken.zip"
  local language
  for language in en de ja; do
    LANGUAGE=$language start_meadow "$packs/broken.zip" "$work/missing.zip"
    local title
    title="Wanderkin · .*"  # in the language of the run
    wait_window window "$title"
    until_ 20 eval '! pgrep -P "$meadow" kennel >/dev/null' || fail "the loads never finished"
    sleep 1
    "$PROBE" save "$ARTIFACTS/window-$language-${E2E_SCALE:-1}.png"
    xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+q 2>/dev/null || true
    until_ 10 eval '! running' || fail "meadow did not quit"
  done
}
