#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, then builds the page and the host.
# Run as root (or with sudo available). Safe to run again: it skips what is there.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libssl-dev libcurl4-openssl-dev libbrotli-dev libdeflate-dev
  libgtest-dev googletest
  xvfb xauth x11-utils dbus-x11 webkit2gtk-driver chromium xclip
  clang-14 libclang-rt-14-dev
  fonts-dejavu-core fonts-symbola fonts-wqy-microhei xdotool python3-pyatspi
  python3-onnx openssl stress-ng
  webp-pixbuf-loader librsvg2-bin desktop-file-utils
)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

# The page's build tool needs Node.js 20.19+ (or 22.12+). Debian 12's own is 18,
# so on a machine without a fitting Node, Debian's npm installs a Node.js build
# that the npm registry ships as a package, and then a matching npm.
NODE_PACKAGE_VERSION=22.22.2
NPM_VERSION=10.9.9
node_fits() {
  command -v node >/dev/null 2>&1 &&
    node -e 'const [a, b] = process.versions.node.split(".").map(Number);
             process.exit((a === 20 && b >= 19) || (a === 22 && b >= 12) || a > 22 ? 0 : 1)' 2>/dev/null
}
if ! node_fits; then
  command -v npm >/dev/null 2>&1 || APT_PACKAGES+=(nodejs npm)
  NEED_NODE=1
fi

# One query for all packages: a second start should not wait on dpkg.
installed=" $(dpkg-query -W -f='${Package}:${Status}\n' "${APT_PACKAGES[@]}" 2>/dev/null |
  sed -n 's/:install ok installed$//p' | tr '\n' ' ' || true) "
missing=()
for p in "${APT_PACKAGES[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's Node.js trusts the system's certificates; the npm registry's builds
# carry their own list, so they are told to trust the system's too.
if [ -z "${NODE_EXTRA_CA_CERTS:-}" ] && [ -f /etc/ssl/certs/ca-certificates.crt ]; then
  export NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt
fi

if [ -n "${NEED_NODE:-}" ]; then
  case "$(uname -m)" in
    x86_64) node_arch=x64 ;;
    aarch64) node_arch=arm64 ;;
    *) echo "No Node.js package for $(uname -m); install Node.js 20.19 or later by hand." >&2; exit 1 ;;
  esac
  echo "Installing Node.js ${NODE_PACKAGE_VERSION} and npm ${NPM_VERSION} into /usr/local"
  $SUDO npm install --global --prefix /usr/local --no-audit --no-fund "node-linux-${node_arch}@${NODE_PACKAGE_VERSION}"
  export PATH="/usr/local/bin:$PATH"
  hash -r
  $SUDO env PATH="$PATH" /usr/local/bin/node "$(command -v npm)" install --global --prefix /usr/local --no-audit --no-fund "npm@${NPM_VERSION}"
  hash -r
  node_fits || { echo "Node.js $(node --version 2>&1) at $(command -v node) is still too old for the page's build" >&2; exit 1; }
fi

# The layout runtime's package (onnxruntime-node) carries the CPU library the
# host loads; its install script would download GPU libraries, so it is told to
# skip (.npmrc says the same for a plain npm ci).
export ONNXRUNTIME_NODE_INSTALL=skip
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ] ||
   [ ! -f node_modules/onnxruntime-node/package.json ]; then
  npm ci --no-audit --no-fund
fi

# The host build also builds the page, each only when its inputs changed.
[ -f build/CMakeCache.txt ] || cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
