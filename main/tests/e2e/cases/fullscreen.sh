# Pets keep out of the way of full-screen work: while the active window is full screen on their
# screen they are out of sight and stand still, and they come back where they were once it leaves
# full screen, loses the focus or goes. Sourced by run.sh.

viewable() { xwininfo -id "$1" 2>/dev/null | grep -q 'Map State: IsViewable'; }

# A full-screen probe window of the main screen: its client window's id in $full, its process in
# $full_pid.
start_fullscreen() {
  local file
  file=$(mktemp "$work/fullscreen.XXXXXX")
  "$PROBE" fullscreen 203040 >"$file" 2>/dev/null &
  full_pid=$!
  pids+=("$full_pid")
  full=""
  until_ 10 eval 'full=$(head -n1 "$file"); [[ -n $full ]]' ||
    fail "the full-screen window did not start"
  until_ 10 eval 'viewable "$full"' || fail "the full-screen window was not shown"
}

# activate ID: gives window ID the focus, as a pager does (waiting for it no longer than the
# cases that follow would).
activate() { timeout 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true; }

fullscreen_now() { xprop -id "$full" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN; }

# The full-screen window is asked to leave full screen, as a pager asks it.
leave_fullscreen() {
  "$PROBE" windowed "$full" || fail "the request to leave full screen was not sent"
  until_ 5 eval '! fullscreen_now' || fail "$E2E_WM kept the window full screen"
}

# hidden_by ID: with window ID, full screen, active, the walker goes out of sight and stays out;
# where it went out of sight in hidden_x, hidden_y.
hidden_by() {
  activate "$1"
  until_ 5 eval '! viewable "$walker"' ||
    fail "the pet stayed in sight over the active full-screen window"
  geometry "$walker"
  hidden_x=$x hidden_y=$y
  holds 2 eval '! viewable "$walker"' ||
    fail "the pet came back while the full-screen window was still active"
}

# back_after WHAT: the walker is in sight again where it went out of it, give or take what it
# walks between two looks (a step every 40 ms; hidden, it would have walked 50 steps), and walks on.
back_after() {
  until_ 5 eval 'viewable "$walker"' || fail "the pet did not come back after $1"
  # A window manager may show the window at first where it does not stay (KWin does), and the pet
  # goes back: the first look at it on its ground counts.
  until_ 3 eval 'geometry "$walker"; ((y == hidden_y))' ||
    fail "after $1 the pet came back at $x,$y; it went out of sight at $hidden_x,$hidden_y"
  local step=$((6 * width / 96))
  ((x >= hidden_x - 10 * step && x <= hidden_x + 10 * step)) ||
    fail "after $1 the pet came back at $x,$y; it went out of sight at $hidden_x,$hidden_y"
  local at=$x
  until_ 5 eval '(($(x_of "$walker") != at))' || fail "the pet stood still after $1"
}

case_fullscreen() {
  start_desktop
  start_meadow "$packs/walker.zip"
  wait_window walker "Walker · Wanderkin"
  "$PROBE" ordinary 40a040 >/dev/null 2>&1 &
  pids+=($!)
  local ordinary
  wait_window ordinary ordinary

  start_fullscreen
  mkdir -p "$ARTIFACTS"
  hidden_by "$full"
  "$PROBE" save "$ARTIFACTS/$case.png"
  leave_fullscreen
  back_after "the active window left full screen"

  kill "$full_pid"
  wait "$full_pid" 2>/dev/null || true
  start_fullscreen
  hidden_by "$full"
  activate "$ordinary"
  back_after "an ordinary window took the focus from the full-screen one"

  hidden_by "$full"
  kill "$full_pid"
  back_after "the full-screen window went"
}
