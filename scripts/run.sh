#!/usr/bin/env bash
# Sets up (installs, builds) and starts the application.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
exec build/quorvel
