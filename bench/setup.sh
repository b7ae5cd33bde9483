#!/usr/bin/env bash
# Installs the peers the benchmarks compare against: aria2c, curl and wget2.
exec "$(dirname "$0")/../scripts/install-deps.sh" aria2 curl wget2 time
