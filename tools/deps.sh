#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, and nothing when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev libssl-dev libcurl4-openssl-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libsecret-1-dev libbrotli-dev
  libxcb1-dev libxcb-randr0-dev libxcb-shape0-dev libxcb-screensaver0-dev libxcb-xinput-dev libx11-dev libx11-xcb-dev
  libpam0g-dev libayatana-appindicator3-dev
  nodejs npm
  # run and test: a virtual display, window manager, compositor, session bus and keyring
  xvfb xauth openbox xcompmgr dbus dbus-x11 gnome-keyring libsecret-tools
  webkit2gtk-driver x11-utils x11-xserver-utils xdotool imagemagick
  # real peers the tests talk to
  sqlite3 openssl brotli python3 python3-cryptography python3-gi xdg-utils desktop-file-utils
  espeak-ng sox lame xclip libxml2-utils librsvg2-bin zbar-tools qrencode
  webp gifsicle python3-pil
  # radio streams in the web view (AAC, MP3) and the test station's OGG
  gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-tools
  # unpacking the local brain's archive
  libarchive-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # a tool may come from elsewhere (node and python from their own installs)
    case "$p" in
      nodejs|npm) command -v "${p/nodejs/node}" >/dev/null 2>&1 && continue ;;
      python3) command -v python3 >/dev/null 2>&1 && continue ;;
    esac
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Front-end packages from the committed lock file; again only when the lock changed.
stamp=node_modules/.package-lock.json
if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
