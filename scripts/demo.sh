#!/usr/bin/env bash
# Sets up and builds the project if needed, then runs the demonstration program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >&2
exec build/driver/qrtcore_demo
