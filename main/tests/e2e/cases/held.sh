# A walking pet held by the user stands still: under the pointer while it is dragged, under its own
# menu while that is open. Positions are the X server's pixels, whatever the scale.

# place_of ID: prints "x,y" of the window.
place_of() {
  geometry "$1"
  echo "$x,$y"
}

# settled ID: prints "x,y" of the window once it stands still, the same in two looks a fifth of a
# second apart (a walking pet takes five steps meanwhile); fails when it does not within 5 s.
settled() {
  local id=$1 before now
  before=$(place_of "$id")
  until_ 5 eval 'sleep 0.2; now=$(place_of "$id"); [[ $now == "$before" ]] || { before=$now; false; }' ||
    return 1
  echo "$now"
}

# still_at ID PLACE: the window stays at PLACE for half a second of samples.
still_at() {
  local samples="" now
  for _ in 1 2 3 4 5 6; do
    now=$(place_of "$1")
    samples+=" $now"
    [[ $now == "$2" ]] || fail "the pet moved while held, from $2:$samples"
    sleep 0.1
  done
}

# walks_on_from ID PLACE: the pet leaves PLACE along x, keeping its height.
walks_on_from() {
  local id=$1 at=$2 now
  until_ 5 eval 'now=$(place_of "$id"); [[ $now != "$at" ]]' || fail "the pet did not walk on from $at"
  [[ ${now#*,} == "${at#*,}" ]] || fail "the pet walked on at another height: $now, dropped at $at"
}

case_drag() {
  start_desktop
  start_meadow "$packs/walker.zip"
  wait_window walker "Walker · Wanderkin"
  geometry "$walker"
  local offset_x=$((width / 2)) offset_y=$((height / 2))
  local px=$((x + offset_x)) py=$((y + offset_y))
  xdotool mousemove --sync "$px" "$py" mousedown 1
  # A window manager takes the pointer over from where it is once it starts the move, and a step
  # of the walk asked just before the press may still reach it: held, the pet stands still.
  local grabbed
  grabbed=$(settled "$walker") || fail "the pet walked on while pressed"
  # Up and sideways in steps, as a hand would, and away from the screen's edge: some window
  # managers hold a window against it.
  local main_x main_w dx=15
  read -r main_x _ main_w _ <<<"$(main_area)"
  ((x + width + 200 < main_x + main_w)) || dx=-15
  for _ in 1 2 3 4 5 6 7 8; do
    px=$((px + dx)) py=$((py - 25))
    xdotool mousemove --sync "$px" "$py"
    sleep 0.04
  done
  # The window manager follows the pointer in its own time. A step of the walk asked just before
  # the press may reach it after it took the window's place for the move's start: one step either
  # way is not the walk going on.
  local held step=$((6 * width / 96)) off_x
  until_ 5 eval 'held=$(place_of "$walker")
                 off_x=$((${held%,*} - ${grabbed%,*} - 8 * dx))
                 ((off_x >= -step && off_x <= step && ${held#*,} == ${grabbed#*,} - 200))' ||
    fail "the pet grabbed at $grabbed is at $held after the pointer went $((8 * dx)) across and 200 up"
  still_at "$walker" "$held"
  xdotool mouseup 1
  walks_on_from "$walker" "$held"

  # Dropped sticking out past the right edge, it comes back inside on its next steps.
  geometry "$walker"
  local area_x area_width
  read -r area_x _ area_width _ <<<"$(main_area)"
  px=$((x + offset_x)) py=$((y + offset_y))
  xdotool mousemove --sync "$px" "$py" mousedown 1
  settled "$walker" >/dev/null || fail "the pet walked on while pressed again"
  px=$((area_x + area_width - offset_x / 2))
  xdotool mousemove --sync $((px - 40)) "$py" mousemove --sync "$px" "$py"
  # Where the window manager has it once it has followed the pointer, past the edge or against it.
  held=$(settled "$walker") || fail "the pet dragged to the right edge did not stand still"
  xdotool mouseup 1
  until_ 5 eval 'geometry "$walker"; ((x + width <= area_x + area_width))' ||
    fail "the pet dropped at $held still sticks out: x $x, width $width"
  [[ $y == "${held#*,}" ]] || fail "the pet came back at another height: $y, dropped at $held"
}

case_menu() {
  start_desktop
  start_meadow "$packs/walker.zip"
  wait_window walker "Walker · Wanderkin"
  open_menu "$walker"
  local held
  held=$(settled "$walker") || fail "the pet walked on under its menu"
  still_at "$walker" "$held"
  xdotool key Escape
  walks_on_from "$walker" "$held"
}

# An ordinary window that the user brings to the front stays below the pet, which takes no focus
# from it.
case_above() {
  start_desktop
  start_meadow "$packs/still.zip"
  wait_window still "Still · Wanderkin"
  "$PROBE" ordinary 40a040 >/dev/null 2>&1 &
  pids+=($!)
  local ordinary colour
  wait_window ordinary ordinary
  xdotool windowactivate --sync "$ordinary" >/dev/null 2>&1 || xdotool windowraise "$ordinary"
  # Once the ordinary window shows on the screen (above the pet's row), it has been raised and
  # drawn, by a compositor too: the pet's pixels are looked at after that.
  geometry "$ordinary"
  until_ 5 eval 'colour=$("$PROBE" pixel $((x + width / 2)) $((y + height / 4)))
                 [[ $colour == "64 160 64" ]]' ||
    fail "the ordinary window in front does not show: it shows $colour"
  geometry "$still"
  until_ 5 eval 'colour=$("$PROBE" pixel $((x + width / 2)) $((y + height / 2)))
                 [[ $colour == "220 30 30" ]]' ||
    fail "an ordinary window in front covers the pet: its middle shows $colour"
  local focused
  focused=$(xdotool getwindowfocus 2>/dev/null || true)
  [[ $focused != "$still" ]] || fail "the pet took the focus"
  mkdir -p "$ARTIFACTS"
  "$PROBE" save "$ARTIFACTS/$case.png"
}
