# The tray icon against a tray host that comes and goes: trayer, a panel along the bottom edge
# that embeds each icon's window in a window of its own. Sourced by run.sh.

start_tray() {
  trayer --edge bottom --align left >>"$work/trayer.log" 2>&1 &
  tray=$!
  pids+=("$tray")
}
stop_tray() {
  kill "$tray"
  wait "$tray" 2>/dev/null || true
  forget "$tray"
}
# A process reaped here leaves pids: its number may soon be another process's, which the cleanup
# must not end.
forget() {
  local kept=() pid
  for pid in "${pids[@]}"; do [[ $pid == "$1" ]] || kept+=("$pid"); done
  pids=("${kept[@]}")
}

# Meadow's icon window embedded in the tray's panel and shown there, printed; fails while none.
docked() {
  local panel icon
  panel=$(xdotool search --classname '^panel$' 2>/dev/null | head -n1)
  [[ -n $panel ]] || return 1
  icon=$(xwininfo -tree -id "$panel" | awk '/\("meadow" / {print $1; exit}')
  [[ -n $icon ]] && xwininfo -id "$icon" | grep -q 'Map State: IsViewable' || return 1
  printf '%d\n' "$icon"
}
wait_docked() {
  until_ 20 eval 'icon=$(docked)' || fail "$1"
  # The icon is drawn, in its own time after it is shown: its middle differs from the bare panel
  # at the far end.
  geometry "$icon"
  local middle bare
  until_ 5 eval 'middle=$("$PROBE" pixel $((x + width / 2)) $((y + height / 2)))
                 bare=$("$PROBE" pixel 1020 $((y + height / 2)))
                 [[ $middle != "$bare" ]]' ||
    fail "the docked icon shows only the panel ($bare); the build's icons come with sample_pack"
}

# Meadow's viewable windows, one id a line.
shown() { { xdotool search --onlyvisible --classname meadow 2>/dev/null || true; } | sort; }

# A click with button $1 on the docked icon, each one on the other half of it: a press where the
# last one was, soon after it, is a double click to Qt, which the icon ignores but for the first
# button. (The server takes the move before the click; xdotool's --sync waits long for a pointer
# that is already there.)
side=1
click_icon() {
  geometry "$icon"
  side=$((4 - side))
  xdotool mousemove $((x + side * width / 4)) $((y + height / 2)) click "$1"
}
# A right click on the icon; then its menu, which takes the keyboard, gets keys $1... The menu
# opens against the pointer, which could pick an item by hovering there: it moves off first.
tray_menu() {
  local before
  before=$(shown | wc -l)
  click_icon 3
  until_ 10 eval '(($(shown | wc -l) > before))' || fail "no menu on the tray icon"
  xdotool mousemove --sync 1000 10
  (($# == 0)) || xdotool key --delay 50 "$@"
}

case_tray() {
  # These window managers keep a tray of their own, so there no tray can come later.
  if [[ ${E2E_WM:-openbox} == @(icewm|fluxbox) ]]; then
    echo "skip: $E2E_WM has a tray of its own"
    exit 77
  fi
  # The tray under test is the X one: a StatusNotifier host on the session bus of whoever runs
  # this would take the icon instead.
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  start_desktop
  start_meadow "$packs/still.zip"
  wait_window still "Still · Wanderkin"
  until_ 10 eval '! visible "$library" >/dev/null' || fail "the library window stayed shown"
  # With no tray there is no icon window anywhere.
  [[ $(shown) == "$still" ]] || fail "with no tray meadow shows: $(shown | tr '\n' ' ')"

  # A tray that starts after meadow gets the icon; the menu's first item shows the library.
  start_tray
  wait_docked "the icon did not dock in a tray started later"
  mkdir -p "$ARTIFACTS"
  "$PROBE" save "$ARTIFACTS/$case.png"
  tray_menu Down Return
  wait_window window "$library"

  # The tray goes while the menu is open: neither the menu nor the icon stays on screen.
  local before
  before=$(shown | grep -vx "$icon")
  tray_menu
  stop_tray
  until_ 10 eval '[[ $(shown) == "$before" ]]' ||
    fail "left on screen after the tray went: $(comm -13 <(echo "$before") <(shown) | tr '\n' ' ')"
  running || fail "meadow ended with its tray"

  # The tray comes back, and so does the icon, with a working menu: its last item quits.
  start_tray
  wait_docked "the icon did not dock in the restarted tray"
  tray_menu Up Return
  until_ 10 eval '! running' || fail "the tray menu's last item did not quit"
  wait "$meadow" || fail "meadow ended with status $?"
  forget "$meadow"

  # A tray there from the start gets the icon as well; activating it is the reopen, which brings
  # the library window out.
  start_meadow "$packs/still.zip"
  wait_window still "Still · Wanderkin"
  wait_docked "the icon did not dock in a tray that was already there"
  until_ 10 eval '! visible "$library" >/dev/null' || fail "the library window stayed shown"
  click_icon 1
  wait_window window "$library"
}
