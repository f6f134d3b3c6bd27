#!/usr/bin/env bash
# Installs what building and testing Tavrin needs on Debian 12, skipping what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev
  libyaml-cpp-dev nlohmann-json3-dev libbrotli-dev libcurl4-openssl-dev libsodium-dev libssl-dev libsecret-1-dev
  libutf8proc-dev libsimdjson-dev libgtest-dev googletest
  fonts-jetbrains-mono fonts-noto-color-emoji nodejs npm
  xvfb xauth webkit2gtk-driver imagemagick xdotool gnome-keyring dbus dbus-x11 zsh xdg-utils
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  # The machine's own Node.js may come from elsewhere; only install Debian's when there is none.
  if command -v node >/dev/null && command -v npm >/dev/null; then
    missing=("${missing[@]/nodejs}"); missing=("${missing[@]/npm}")
  fi
  read -r -a missing <<<"${missing[*]}"
  if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

if [[ ! -f ui/node_modules/.package-lock.json || ui/package-lock.json -nt ui/node_modules/.package-lock.json ]]; then
  (cd ui && npm ci --no-audit --no-fund)
fi
