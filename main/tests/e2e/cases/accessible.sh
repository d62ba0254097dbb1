# What a screen reader finds in the library window, through AT-SPI on a session bus of the
# case's own: every control named for what it is, and a failure told on the status line. Needs
# at-spi2-core and python3-pyatspi; without them the case is skipped. Sourced by run.sh.

# Starts a session bus with the accessibility bus for the case, and meadow with accessibility on
# (arguments as start_meadow's); $a11y is the address the reader reads from. Skips the case
# without python3-pyatspi or dbus-daemon.
start_accessible_meadow() {
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null && command -v dbus-daemon >/dev/null ||
    { echo "SKIP: no python3-pyatspi or dbus-daemon"; exit 77; }
  # In a process group of its own, with the accessibility bus and registry it starts on demand:
  # all of them end with the case.
  desktop_group "$work/bus.log" dbus-daemon --session --nofork --nopidfile --print-address=3 \
    3>"$work/bus"
  until_ 10 test -s "$work/bus" || fail "the session bus did not start"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus")
  # The accessibility bus of this session, named to the reader: a window manager's own session
  # (xfwm4's) may have put another one's address on the root window, where AT-SPI looks first.
  # (Not to meadow, which finds it through the session bus: given the address in the environment,
  # Qt 6.4's bridge never joined the registry here.)
  a11y=$(dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress 2>/dev/null | tr -d ' ') || true
  [[ -n $a11y ]] || fail "no accessibility bus on the session bus"
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start_meadow "$@"
  cat >"$work/walk.py" <<'EOF'
import pyatspi

def walk(node, depth=0):
    if node is None or depth > 12:
        return
    try:
        print("%s|%s|%s" % (node.getRoleName(), node.name, node.description))
    except Exception:
        return
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1)

desktop = pyatspi.Registry.getDesktop(0)
for i in range(desktop.childCount):
    app = desktop.getChildAtIndex(i)
    if app is not None and app.name == "Wanderkin":
        walk(app)
EOF
}

# What AT-SPI shows of meadow now, a line per object: role|name|description.
accessible_tree() { AT_SPI_BUS_ADDRESS=$a11y timeout 10 /usr/bin/python3 "$work/walk.py" 2>&1; }

case_accessible() {
  start_desktop
  echo "not a pack" >"$packs/broken.zip"
  start_accessible_meadow "$packs/broken.zip"
  wait_window window "$library"
  until_ 20 eval '! pgrep -P "$meadow" kennel >/dev/null' || fail "the load never finished"
  sleep 1
  # The application joins the registry a moment after its window shows.
  local found=""
  until_ 20 eval 'found=$(accessible_tree); [[ $found == *"|Dismiss|"* ]]' ||
    fail "AT-SPI shows no library window with a failure: $found"
  echo "$found" >"$work/accessible.txt"
  mkdir -p "$ARTIFACTS" && cp "$work/accessible.txt" "$ARTIFACTS/accessible.txt"
  local want
  for want in "frame|$library|" "push button|$("$PROBE" label 2 "$LABELS")|" \
    "push button|$("$PROBE" label 3 "$LABELS")|" "combo box|Pip, the sample character|Saved characters" \
    "push button|Menu|" "push button|Dismiss|" \
    "label|$("$PROBE" label 5 "$LABELS")|broken.zip: This file is not a zip archive." \
    "label|broken.zip: This file is not a zip archive.|broken.zip: zip: not a valid zip file"; do
    grep -qF "$want" "$work/accessible.txt" ||
      fail "no \"$want\" in what AT-SPI shows: $(cat "$work/accessible.txt")"
  done
}
