# A pet told to rest the moment it is shown stays where it was told to: the looks a window
# manager's late moves get after a pet is placed leave alone a pet the user has taken over.
# Sourced by run.sh.

# now_ms: the time of day in milliseconds.
now_ms() {
  local t=${EPOCHREALTIME/[.,]/}
  echo $((t / 1000))
}

# The ids of meadow's viewable windows, one a line, sorted.
meadow_windows() { xdotool search --onlyvisible --classname meadow 2>/dev/null | sort; }

# end_pet: ends the running meadow and waits for it.
end_pet() {
  kill -TERM "$meadow"
  until_ 10 eval '! running' || fail "meadow did not end"
  wait "$meadow" || fail "meadow ended with status $?"
}

# rest_at_once PACK TITLE: meadow shows PACK's pet, whose menu gets Rest as soon as it is shown;
# from then on it stands where it was, for a second and a half of samples.
rest_at_once() {
  local pack=$1 title=$2 id deadline=$((SECONDS + 90)) shown before clicked first menu rested
  # Under load a click on a pet just shown is now and then lost, or its menu comes too late for
  # what the case is about (clicked again, it would be later still): the pet is shown anew then.
  for attempt in 1 2 3; do
    menu=no
    xdotool mousemove --sync 0 0
    start_meadow "$pack"
    # Looked for more often than until_ does: the first tenth of a second counts.
    until id=$(visible "$title"); do
      ((SECONDS < deadline)) || fail "no window titled \"$title\""
      sleep 0.01
    done
    shown=$(now_ms)
    before=$(meadow_windows)
    # Once it has taken a step: a pet told to rest where it was put would show nothing.
    geometry "$id"
    first=$x
    while ((x == first)); do
      ((SECONDS < deadline)) || fail "$title never walked from $first"
      sleep 0.01
      geometry "$id"
    done
    clicked=$(now_ms)
    xdotool mousemove --sync $((x + width / 2)) $((y + height / 2)) click 3
    # The menu is the window that was not there before.
    while (($(now_ms) - clicked < 500)); do
      if comm -13 <(echo "$before") <(meadow_windows) | grep -q .; then
        menu=yes
        break
      fi
      sleep 0.01
    done
    if [[ $menu == yes ]]; then
      # The menu takes the keyboard: its second item is Rest.
      xdotool key --delay 10 Down Down Return
      rested=$(now_ms)
      echo "$title: right click $((clicked - shown)) ms and Rest $((rested - shown)) ms after it was shown ($attempt)"
      # The looks after placing come a quarter and a whole second after it; Rest chosen later
      # than most of that would leave the case nothing to tell.
      ((rested - shown < 750)) && break
      menu=late
    else
      echo "$title: no menu within half a second of the click ($attempt)"
    fi
    end_pet
  done
  [[ $menu == yes ]] || fail "$title: no context menu in time, three times (last: $menu)"
  local at samples="" now
  until_ 5 eval '! comm -13 <(echo "$before") <(meadow_windows) | grep -q .' ||
    fail "the menu of $title stayed open"
  geometry "$id"
  at="$x,$y"
  for _ in {1..15}; do
    sleep 0.1
    geometry "$id"
    now="$x,$y"
    samples+=" $now"
    [[ $now == "$at" ]] || fail "$title moved after it was told to rest at $at:$samples"
  done
  grep -q '"Walking":false' "$XDG_STATE_HOME/wanderkin/pets.json" ||
    fail "$title is not remembered resting: $(cat "$XDG_STATE_HOME/wanderkin/pets.json")"
  end_pet
}

case_early_rest() {
  start_desktop
  "$MAKEPACK" "$packs/both.zip" Both both both
  # A character with frames for resting, and one that rests on its walking frames.
  rest_at_once "$packs/both.zip" "Both · Wanderkin"
  rest_at_once "$packs/walker.zip" "Walker · Wanderkin"
}
