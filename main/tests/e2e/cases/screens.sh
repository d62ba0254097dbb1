# Two screens side by side, of different sizes: a pet is placed on the main one, walks within the
# screen it is on, and comes back to the main one when its screen goes away.

# Xvfb's second monitor has no output behind it, and xfwm4 4.18 knows only monitors that do: it
# keeps every window on the first one (its work area is that monitor alone).
skip_unless_two_screens_seen() {
  if [[ ${E2E_WM:-openbox} == xfwm4 ]]; then
    echo "skip: $case needs a window manager that sees Xvfb's second monitor; xfwm4 does not"
    exit 77
  fi
}

case_screens() {
  skip_unless_two_screens_seen
  export E2E_SCREENS=two
  start_desktop
  local main_x main_y main_w main_h other_x other_y other_w other_h
  read -r main_x main_y main_w main_h <<<"$E2E_MAIN"
  read -r other_x other_y other_w other_h <<<"$E2E_OTHER"
  # The main screen's bottom edge for windows: a panel may take the lowest rows.
  local bottom
  bottom=$(area_bottom)
  start_meadow "$packs/walker.zip"
  wait_window walker "Walker · Wanderkin"
  geometry "$walker"
  ((x >= main_x && x + width <= main_x + main_w && y + height == bottom)) ||
    fail "placed at $x,$y (${width}x$height), not on the bottom of the main screen $E2E_MAIN"

  # Dragged onto the other screen, it walks there and turns at that screen's left edge.
  local px=$((x + width / 2)) py=$((y + height / 2))
  xdotool mousemove --sync "$px" "$py" mousedown 1
  settled "$walker" >/dev/null || fail "the pet walked on while pressed"
  local to_x=$((other_x + other_w / 3)) to_y=$((other_y + other_h - height / 2 - 40))
  for i in 1 2 3 4 5 6; do
    xdotool mousemove --sync $((px + (to_x - px) * i / 6)) $((py + (to_y - py) * i / 6))
    sleep 0.05
  done
  # Dropped only once the window manager has it there.
  until_ 5 eval 'geometry "$walker"; ((x >= other_x))' ||
    fail "the pet dragged onto the other screen is at $x"
  xdotool mouseup 1
  # (It stands on the edge for one tick only: near it is enough for a sample.)
  local step=$((6 * width / 96))
  until_ 30 eval 'geometry "$walker"
                  ((x >= other_x)) || fail "the pet walked off the other screen: at $x"
                  ((x <= other_x + 2 * step))' ||
    fail "the pet on the other screen never reached its left edge: at $x"
  until_ 5 eval 'geometry "$walker"; ((x > other_x + 4 * step))' ||
    fail "the pet did not turn at the other screen's left edge: at $x"

  # That screen goes away: the pet stands on the bottom of the main one.
  xrandr --delmonitor right >/dev/null || fail "xrandr could not remove the monitor"
  until_ 10 eval 'geometry "$walker"
                  ((x >= main_x && x + width <= main_x + main_w && y + height == bottom))' ||
    fail "the pet of the screen that went away is at $x,$y, not on the main screen $E2E_MAIN"
  # And stays there, whatever the window manager does next.
  holds 2 eval 'geometry "$walker"; ((y + height == bottom))' ||
    fail "the pet left the main screen's bottom: at $x,$y"
}

# Screens of different scales: a pet dragged onto the other screen keeps its size in points there
# (twice the pixels) and its feet where they were.
case_scales() {
  if [[ ${E2E_SCALE:-1} != 1 ]]; then
    echo "skip: scales sets the scale of each screen itself, on a desktop at scale 1"
    exit 77
  fi
  skip_unless_two_screens_seen
  export E2E_SCREENS=two
  start_desktop
  export QT_SCREEN_SCALE_FACTORS="1;2"  # the main screen first, as Qt lists them
  local other_x other_y other_w other_h
  read -r other_x other_y other_w other_h <<<"$E2E_OTHER"
  start_meadow "$packs/walker.zip"
  wait_window walker "Walker · Wanderkin"
  geometry "$walker"
  local before=$width px=$((x + width / 2)) py=$((y + height / 2))
  xdotool mousemove --sync "$px" "$py" mousedown 1
  settled "$walker" >/dev/null || fail "the pet walked on while pressed"
  local to_x=$((other_x + other_w / 3)) to_y=$((other_y + other_h / 2))
  for i in 1 2 3 4 5 6; do
    xdotool mousemove --sync $((px + (to_x - px) * i / 6)) $((py + (to_y - py) * i / 6))
    sleep 0.05
  done
  # Its feet where the window manager has it on the other screen, once it stands there.
  until_ 5 eval 'geometry "$walker"; ((x >= other_x))' ||
    fail "the pet dragged onto the other screen is at $x"
  settled "$walker" >/dev/null || fail "the pet held on the other screen did not stand still"
  geometry "$walker"
  local feet=$((y + height))
  xdotool mouseup 1
  until_ 5 eval 'geometry "$walker"; ((width == 2 * before && height == 2 * before))' ||
    fail "on the screen of scale 2 the pet is ${width}x$height pixels, not twice $before"
  ((y + height == feet)) || fail "the pet's feet went from $feet to $((y + height))"
  mkdir -p "$ARTIFACTS"
  xwd -root -silent 2>/dev/null | convert xwd:- "$ARTIFACTS/$case.png" 2>/dev/null || true
}
