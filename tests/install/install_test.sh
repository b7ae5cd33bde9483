#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what arrives: the
# executable, and with the window the launcher, the desktop entry and the
# icons; then starts the installed launcher as a menu would.
# usage: install_test.sh CMAKE BUILD_DIR gui|nogui BINDIR DATADIR LIBDIR
set -euo pipefail
cmake=$1 build=$2 mode=$3 bindir=$4 datadir=$5 libdir=$6

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install"; }

program=$prefix/$bindir/brisvane
[ -x "$program" ] || fail "no executable $program"
"$program" --version | grep -q '^brisvane [0-9]' || fail "installed brisvane --version"

if [ "$mode" = nogui ]; then
  # Without the window only the executable is installed.
  others=$(find "$prefix" -type f ! -path "$program")
  [ -z "$others" ] || fail "installed without the window: $others"
  echo "PASS (executable only)"
  exit 0
fi

# The desktop entry: valid without even a hint, and naming a launcher and an
# icon that were installed.
apps=$prefix/$datadir/applications
desktop=$(find "$apps" -name '*.desktop')
[ "$(printf '%s\n' "$desktop" | wc -l)" -eq 1 ] && [ -f "$desktop" ] ||
  fail "one desktop file expected in $apps: $desktop"
id=$(basename "$desktop" .desktop)
command -v desktop-file-validate >/dev/null ||
  fail "desktop-file-validate missing (desktop-file-utils, scripts/install-deps.sh)"
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
[ -z "$report" ] || fail "desktop-file-validate: $report"
value() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(value Exec)" = brisvane-launcher ] || fail "Exec=$(value Exec)"
[ "$(value Icon)" = "$id" ] || fail "Icon=$(value Icon), not the desktop id $id"
launcher=$prefix/$bindir/brisvane-launcher
[ -x "$launcher" ] || fail "no launcher $launcher"

# The window and login modules, where the program looks for them, and every
# function of the program they need exported by the installed executable.
if command -v nm >/dev/null; then
  nm -D --defined-only "$program" | awk '{print $3}' | sort -u >"$tmp/exported"
fi
for name in brisvane-window brisvane-weblogin; do
  plugin=$prefix/$libdir/brisvane/lib$name.so
  [ -f "$plugin" ] || fail "no module $plugin"
  if command -v nm >/dev/null; then
    nm -D --undefined-only "$plugin" | awk '{print $2}' | grep '^_ZN2bv' | sort -u >"$tmp/needed"
    [ -s "$tmp/needed" ] || fail "$name needs none of the program's functions?"
    missing=$(comm -23 "$tmp/needed" "$tmp/exported")
    [ -z "$missing" ] || fail "not exported by brisvane for $name: $missing"
  fi
done
# The commands load no Qt: the executable itself does not need it.
if command -v readelf >/dev/null; then
  ! readelf -d "$program" | grep -q 'NEEDED.*Qt' || fail "brisvane needs a Qt library itself"
fi
# The installed program finds its window module in the installed plugin
# folder and keeps its window open (offscreen) until it is stopped here; one
# that cannot load the module ends at once with status 1.
mkdir -p "$tmp/window"
status=0
(cd "$tmp/window" && QT_QPA_PLATFORM=offscreen timeout 5 "$program" >"$tmp/window.log" 2>&1) ||
  status=$?
[ "$status" -eq 124 ] || { cat "$tmp/window.log" >&2; fail "the installed window ended with $status"; }

# The icon: a well-formed SVG and a PNG of every size.
icons=$prefix/$datadir/icons/hicolor
svg=$icons/scalable/apps/$id.svg
[ -f "$svg" ] || fail "no $svg"
if command -v xmllint >/dev/null; then
  xmllint --noout "$svg" || fail "SVG not well-formed"
else
  python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' "$svg" ||
    fail "SVG not well-formed"
fi
grep -q '<svg[^>]*viewBox="0 0 32 32"' "$svg" || fail "SVG without its 32-unit viewBox"
for n in 16 24 32 48 64 128 256; do
  png=$icons/${n}x${n}/apps/$id.png
  [ -f "$png" ] || fail "no $png"
  signature=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
  [ "$signature" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  # IHDR: width and height, 4 bytes each, big-endian, from byte 16.
  read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
  w=$(((w1 << 24) | (w2 << 16) | (w3 << 8) | w4))
  h=$(((h1 << 24) | (h2 << 16) | (h3 << 8) | h4))
  [ "$w" -eq "$n" ] && [ "$h" -eq "$n" ] || fail "$png is ${w}x${h}"
done

# The launcher runs the program in the data folder, made on first use, with
# the arguments as given; the folder it was started from stays untouched.
mkdir -p "$tmp/start"
cd "$tmp/start"
run() { env -u XDG_DATA_HOME HOME="$tmp/home" "$@"; }
run "$launcher" --version | grep -q '^brisvane [0-9]' || fail "launcher --version"
data=$tmp/home/.local/share/brisvane
[ -d "$data" ] || fail "launcher did not make $data"
run "$launcher" set "file-prefix=a b" >/dev/null || fail "launcher set"
[ -f "$data/soft.dat" ] || fail "no soft.dat in $data"
run "$launcher" set | grep -qx 'file-prefix=a b' || fail "argument with a blank not passed whole"
[ -z "$(ls -A "$tmp/start")" ] || fail "launcher wrote into the folder it was started from"

# XDG_DATA_HOME, when absolute, holds the data folder instead.
HOME="$tmp/home2" XDG_DATA_HOME="$tmp/xdg" "$launcher" set >/dev/null || fail "launcher set (XDG)"
[ -f "$tmp/xdg/brisvane/soft.dat" ] || fail "XDG_DATA_HOME not honoured"
[ ! -e "$tmp/home2/.local/share/brisvane" ] || fail "home data folder made despite XDG_DATA_HOME"
# A relative one is not valid there and is ignored.
HOME="$tmp/home3" XDG_DATA_HOME=relative "$launcher" set >/dev/null || fail "launcher set (relative XDG)"
[ -f "$tmp/home3/.local/share/brisvane/soft.dat" ] || fail "relative XDG_DATA_HOME not ignored"

# Started through a symbolic link by a relative name, it still finds the
# program beside the real script.
mkdir -p "$tmp/links"
ln -s "$launcher" "$tmp/links/bv"
cd "$tmp/links"
HOME="$tmp/home4" ./bv --version | grep -q '^brisvane [0-9]' || fail "launcher through a relative link"

echo PASS
