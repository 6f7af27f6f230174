#!/usr/bin/env bash
# Installs everything the build and the test suites need on Debian 12 (as
# root), then prepares the generated assets. Safe to run again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

pkgs=$(cat scripts/debian-packages.d/*.txt | sed 's/#.*//' | tr -s ' \n' '\n' | grep -v '^$' | sort -u)
missing=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' $pkgs 2>/dev/null | awk '$2!="installed"{print $1}' || true)
# dpkg-query says nothing about packages it has never heard of.
for p in $pkgs; do dpkg-query -W "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ -n "$(echo $missing)" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
fi

# The browser tooling and the fonts come from the npm registry. Machines
# that bring their own Node.js (with npm) keep it; a bare Debian gets its own.
if ! command -v npm >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi

# Steps that generate files (fonts, artwork, browser tooling): each script
# in scripts/setup.d runs in name order.
for s in scripts/setup.d/*.sh; do
  [ -e "$s" ] || continue
  echo "== $s"
  bash "$s"
done
