#!/usr/bin/env bash
# Checks that scripts/setup.sh works on a fresh Debian 12 with no Node.js: a
# minimal Debian is bootstrapped into a folder, the repository's tracked files
# are copied in, and setup.sh runs there as root, followed by the page's unit
# tests. Needs root, debootstrap and a reachable Debian mirror; takes a while.
#
#   scripts/check-fresh-setup.sh [ROOT_FOLDER]   (default: a new temporary folder)
#
# The folder is kept so a second run skips the bootstrap; delete it when done.
set -euo pipefail
cd "$(dirname "$0")/.."

MIRROR="${DEBIAN_MIRROR:-$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)}"
TARGET="${1:-$(mktemp -d /tmp/quorvel-fresh-XXXXXX)}"

if [ ! -x "$TARGET/bin/bash" ]; then
  command -v debootstrap >/dev/null || apt-get install -y -qq debootstrap
  debootstrap --variant=minbase bookworm "$TARGET" "$MIRROR"
fi
cp /etc/resolv.conf "$TARGET/etc/resolv.conf"
# The certificates this machine trusts (a network may sit between it and the
# registries); the fresh system trusts them too once ca-certificates is set up.
mkdir -p "$TARGET/usr/local/share/ca-certificates"
cp /etc/ssl/certs/ca-certificates.crt "$TARGET/usr/local/share/ca-certificates/this-machine.crt"
if [ -x "$TARGET/usr/sbin/update-ca-certificates" ]; then chroot "$TARGET" update-ca-certificates >/dev/null 2>&1 || true; fi

rm -rf "$TARGET/root/quorvel"
mkdir -p "$TARGET/root/quorvel"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$TARGET/root/quorvel"

mountpoint -q "$TARGET/proc" || mount -t proc proc "$TARGET/proc"
trap 'umount "$TARGET/proc" 2>/dev/null || true' EXIT

chroot "$TARGET" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c '
    set -e
    cd /root/quorvel
    if command -v node >/dev/null; then echo "node is already there: $(node --version)"; else echo "no node on the machine"; fi
    scripts/setup.sh
    echo "node $(node --version) at $(command -v node), npm $(npm --version)"
    node scripts/run-node-tests.mjs unit
    test -x build/quorvel
    echo "fresh set-up: OK"
  '
