#!/usr/bin/env bash
# Installs every Debian package Brisvane needs to build, run, test and benchmark,
# and any further packages named as arguments.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format
  # scripts/check.sh: clang-tidy (Debian's package also brings run-clang-tidy)
  clang-tidy
  # window: Qt 6 Widgets, WebEngine for the login view, picture formats (WebP …),
  # platform plugins (xcb for a desktop, offscreen for tests)
  qt6-base-dev qt6-base-dev-tools qt6-webengine-dev qt6-image-formats-plugins
  qt6-qpa-plugins libgl-dev libxkbcommon-dev
  # Qt's own texts (buttons, file dialogs) in Chinese
  qt6-translations-l10n
  # HTTP and gzip
  libcurl4-openssl-dev zlib1g-dev libssl-dev openssl curl
  # the browsers' cookie databases (cookies import) and the catalogue
  libsqlite3-dev
  # the catalogue tests read exports with Python's csv and json modules
  python3
  # tests, fixture server and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev aria2 time
  # bench/startup_bench watches window maps through xcb
  libxcb1-dev
  # an HTTP/2 front (nghttpx) for the tests of HTTP/2
  nghttp2-proxy
  # Chinese texts on screen, documents folder lookup, a display for screenshots
  fonts-wqy-microhei xdg-user-dirs xvfb xauth
  # tests of the installation: the desktop entry's validator, the SVG's XML check
  desktop-file-utils libxml2-utils
  "$@"
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
