# Pets that come back: what a run leaves on screen, the next start with nothing to open brings
# back. Sourced by run.sh.

# Ends the running meadow with $1 (a signal, or "quit": Ctrl+Q in its library window) and waits.
end_meadow() {
  if [[ $1 == quit ]]; then
    (cd / && timeout 20 "$MEADOW") || fail "the launch that shows the library was not answered"
    local shown
    wait_window shown "$library"
    xdotool windowactivate --sync "$shown" key --clearmodifiers ctrl+q 2>/dev/null || true
  else
    kill "-$1" "$meadow"
  fi
  until_ 10 eval '! running' || fail "meadow did not end on $1"
  wait "$meadow" || fail "meadow ended with status $? on $1"
}

case_restore() {
  start_desktop
  start_meadow "$packs/still.zip" "$packs/walker.zip"
  wait_window still "Still · Wanderkin"
  wait_window walker "Walker · Wanderkin"
  until_ 10 eval '! visible "$library" >/dev/null' || fail "the library window stayed shown"
  local sx sy wy
  geometry "$still"
  sx=$x sy=$y
  geometry "$walker"
  wy=$y
  end_meadow TERM
  [[ -s $XDG_STATE_HOME/wanderkin/pets.json ]] || fail "no pets were remembered"

  # Back where they were: the resting one to the pixel, the walking one at its height, walking on;
  # and no library window, as the loads were under way when launching finished.
  start_meadow
  wait_window still "Still · Wanderkin"
  wait_window walker "Walker · Wanderkin"
  geometry "$still"
  [[ $x == "$sx" && $y == "$sy" ]] || fail "Still came back at $x,$y, not $sx,$sy"
  geometry "$walker"
  [[ $y == "$wy" ]] || fail "Walker came back at height $y, not $wy"
  local before=$x
  until_ 10 eval '(($(x_of "$walker") != before))' || fail "Walker came back resting"
  holds 1 eval '! visible "$library" >/dev/null' || fail "the library window was shown"

  # A character gone from the library is simply not there next time.
  end_meadow quit
  local characters="$XDG_DATA_HOME/org.wanderkin.meadow/characters"
  rm "$characters/$(sha256sum "$packs/walker.zip" | cut -c1-64)".*
  start_meadow
  wait_window still "Still · Wanderkin"
  # Walker's load has failed once no tool runs for it any more.
  until_ 20 eval '! pgrep -P "$meadow" kennel >/dev/null' || fail "the loads never finished"
  holds 1 eval '! visible "Walker · Wanderkin" >/dev/null' ||
    fail "Walker came back without its character"
  holds 1 eval '! visible "$library" >/dev/null' ||
    fail "the library window was shown for a pet that failed"

  # A launch with something to open restores nothing.
  end_meadow TERM
  start_meadow "$packs/blink.zip"
  wait_window blink "Blink · Wanderkin"
  until_ 20 eval '! pgrep -P "$meadow" kennel >/dev/null' || fail "the loads never finished"
  holds 1 eval '! visible "Still · Wanderkin" >/dev/null' ||
    fail "Still came back beside an opened pack"
  end_meadow TERM
}
