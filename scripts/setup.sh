#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Wanderkin need, when they are missing.
#   scripts/setup.sh          build, run and test
#   scripts/setup.sh fuzz     also the clang toolchain for the fuzz and tidy presets
#   scripts/setup.sh desktops also every window manager the end-to-end matrix runs on
#   scripts/setup.sh wayland  also the headless Wayland compositors of main/tests/e2e/wayland
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  # kennel
  libssl-dev zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev libdeflate-dev
  # meadow
  qt6-base-dev libxcb1-dev libxcb-shape0-dev libxcb-xfixes0-dev libsimdjson-dev
  # Qt's CMake files look for xkbcommon (optional for Qt6::Gui, but reported on every configure)
  libxkbcommon-dev
  # meadow on Wayland: the client library and wayland-scanner, and the protocols it speaks
  libwayland-dev wayland-protocols
  # loaded at run time: Qt's own texts for its standard dialogs
  qt6-translations-l10n
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev openssl ca-certificates
  xvfb openbox xcompmgr xdotool x11-utils x11-xserver-utils fonts-dejavu-core trayer
  # the part of the desktops matrix that the tests run: xfwm4 with its compositor
  xfwm4 dbus-daemon
  # what a screen reader reads of the library window, through AT-SPI
  at-spi2-core python3-pyatspi
  unzip time
  # packaging: cpack's Debian generator picks the programs out with `file` and reads their library
  # dependencies with dpkg-shlibdeps
  dpkg-dev file
  # the package's checks: lintian, and desktop-file-validate for the desktop entry
  lintian desktop-file-utils
  # the portability check: the cores with clang and libc++ (clang 16 is the first whose libc++ has
  # std::expected)
  clang-16 libc++-16-dev libc++abi-16-dev
)
if [[ ${1:-} == desktops ]]; then
  # every window manager of main/tests/e2e/matrix.sh
  packages+=(icewm fluxbox metacity mutter kwin-x11 kwin-style-breeze)
fi
if [[ ${1:-} == wayland ]]; then
  # Debian's compositors, each with its XWayland, and what the cases look and point with
  packages+=(sway grim kwin-wayland gnome-shell weston xwayland qt6-wayland libglib2.0-bin
    util-linux python3)
fi
if [[ ${1:-} == fuzz || ${1:-} == tidy ]]; then
  # clang 16 is the first whose concepts carry libstdc++'s std::expected (it still reports the
  # older feature level, which the fuzz and tidy presets raise).
  packages+=(libclang-rt-16-dev clang-tidy-16)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}"
