#!/bin/sh
# Runs a command as an ordinary user, as a desktop runs the program: when started as root, as the
# unprivileged user "nobody" (no capabilities, no groups) with a home, data folder and temporary
# folder of its own; otherwise as it is. The limits take another path for such a user (a user
# namespace of its own), which root never takes.
# Usage: as_user.sh <program> [arguments…]
set -eu
if [ "$(id -u)" -ne 0 ]; then exec "$@"; fi
uid=$(id -u nobody 2>/dev/null || echo 65534)
gid=$(id -g nobody 2>/dev/null || echo 65534)
root=$(mktemp -d /tmp/velta-as-user-XXXXXX)
chmod 755 "$root"
mkdir -p "$root/home" "$root/tmp"
chown -R "$uid:$gid" "$root/home" "$root/tmp"
status=0
setpriv --reuid="$uid" --regid="$gid" --clear-groups --inh-caps=-all --bounding-set=-all \
  env HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" XDG_CACHE_HOME="$root/home/.cache" \
  TMPDIR="$root/tmp" USER=nobody LOGNAME=nobody "$@" || status=$?
rm -rf "$root"
exit "$status"
