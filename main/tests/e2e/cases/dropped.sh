# A walking pet dragged onto the other screen walks there; where the window manager keeps windows
# off that screen (xfwm4 knows only monitors with an output behind them, and Xvfb's second one has
# none), it comes back whole onto a screen the window manager allows and walks there. Sourced by
# run.sh.

# whole_on X Y W H: whether the pet's place (x, y, width, height) lies wholly within that screen.
whole_on() { ((x >= $1 && y >= $2 && x + width <= $1 + $3 && y + height <= $2 + $4)); }

case_dropped() {
  export E2E_SCREENS=two
  start_desktop
  local main other
  read -ra main <<<"$E2E_MAIN"
  read -ra other <<<"$E2E_OTHER"
  start_meadow "$packs/walker.zip"
  wait_window walker "Walker · Wanderkin"
  geometry "$walker"
  # Dropped a third of the way into the other screen, low on it: lower than the main screen goes.
  local px=$((x + width / 2)) py=$((y + height / 2))
  local to_x=$((other[0] + other[2] / 3)) to_y=$((other[1] + other[3] - height / 2 - 40))
  xdotool mousemove --sync "$px" "$py" mousedown 1
  # Held, the pet stands still; the window manager takes the move over in its own time, which a
  # first small step of the pointer shows once the window follows it.
  local grabbed dropped
  grabbed=$(settled "$walker") || fail "the pet walked on while pressed"
  xdotool mousemove --sync $((px + 10)) "$py"
  until_ 5 eval '[[ $(place_of "$walker") != "$grabbed" ]]' ||
    fail "the window manager never moved the pet grabbed at $grabbed"
  for i in 1 2 3 4 5 6; do
    xdotool mousemove --sync $((px + (to_x - px) * i / 6)) $((py + (to_y - py) * i / 6))
    sleep 0.05
  done
  # Released once the window has caught up with the pointer and stands still.
  dropped=$(settled "$walker") || fail "the pet did not stand still under the pointer"
  xdotool mouseup 1

  # The window manager's work area says whether it lets windows stand on the other screen.
  local ax ay aw ah allowed=yes
  read -r ax ay aw ah <<<"$(workarea)"
  ((ax < other[0] + other[2] && other[0] < ax + aw && ay < other[1] + other[3] && other[1] < ay + ah)) ||
    allowed=no
  # Kept off the other screen, it may first stand there for a moment after the drop, as it is the
  # pet's own drag that brings it back where no window manager holds it: what counts is where it
  # comes to stand.
  local on=main
  [[ $allowed == yes ]] && on=other
  until_ 5 eval 'geometry "$walker"
                 whole_on "${other[@]}" || whole_on "${main[@]}"' ||
    fail "the pet dropped at $dropped is at $x,$y (${width}x$height), not whole on a screen"
  if [[ $on == other ]]; then
    whole_on "${other[@]}" || fail "the pet dropped on the other screen went to the main one, at $x,$y"
  else
    until_ 5 eval 'geometry "$walker"; whole_on "${main[@]}"' ||
      fail "the pet dropped at $dropped where windows may not stand is at $x,$y, not back on the main screen"
  fi
  echo "dropped at $dropped, the pet stands whole on the $on screen at $x,$y"
  mkdir -p "$ARTIFACTS"
  "$PROBE" save "$ARTIFACTS/$case.png"

  # And walks there, staying whole on it.
  local screen=("${main[@]}") start=$x
  [[ $on == other ]] && screen=("${other[@]}")
  until_ 5 eval 'geometry "$walker"
                 whole_on "${screen[@]}" || fail "the pet left the $on screen: at $x,$y"
                 ((x != start))' ||
    fail "the pet stands still at $x,$y on the $on screen"
  for _ in {1..10}; do
    sleep 0.1
    geometry "$walker"
    whole_on "${screen[@]}" || fail "the pet left the $on screen: at $x,$y"
  done
}
