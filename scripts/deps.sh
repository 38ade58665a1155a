#!/bin/sh
# Every system dependency of the project, in one place. The fonts draw every
# symbol of the interface's texts (the colour emoji font: ⏸ 💾 📂 📄 🔄 🗑 🚀).
# Usage (as root on Debian 12): scripts/deps.sh
set -eu
export DEBIAN_FRONTEND=noninteractive
PACKAGES="
  build-essential g++ cmake ninja-build pkg-config git
  nlohmann-json3-dev libasio-dev libfmt-dev uuid-dev libbrotli-dev brotli
  libcpp-httplib-dev libssl-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libmodbus-dev
  clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth dbus-x11 chromium libxtst-dev
  fonts-dejavu-core fonts-noto-color-emoji
  locales
"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
# Node.js (with npm) for the front end; keep one that is already there.
if ! command -v npm >/dev/null 2>&1; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
# The front end's tools need Node 20 or newer (Debian 12 ships 18): the npm
# registry's "node" package puts one pinned build into /usr/local/bin, which
# comes before /usr/bin on the PATH.
NODE_VERSION=20.20.2
node_major() { node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0; }
if [ "$(node_major)" -lt 20 ]; then
  npm install -g --prefix /usr/local --no-audit --no-fund "node@$NODE_VERSION" >/dev/null
  hash -r
  if [ "$(node_major)" -lt 20 ]; then
    echo "deps.sh: Node $NODE_VERSION is in /usr/local/bin, but 'node' on the PATH is $(node --version);" \
         "put /usr/local/bin first on the PATH" >&2
    exit 1
  fi
fi
# A locale with a decimal comma, so tests can show number texts ignore the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  localedef -i de_DE -f UTF-8 de_DE.UTF-8 >/dev/null 2>&1 || true
fi
