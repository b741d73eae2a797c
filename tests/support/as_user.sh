#!/bin/sh
# Runs a command as an ordinary user, as a desktop runs the program: when started as root, as the
# unprivileged user "nobody" (no capabilities, no groups) with a home, data folder and temporary
# folder of its own; otherwise as it is. The limits take another path for such a user (a user
# namespace of its own), which root never takes. Run from the checkout: where a folder above it
# is closed to that user (a clone below /root), the user sees the checkout at the same path through
# a private mount namespace; nothing outside changes.
# Usage: as_user.sh <program> [arguments…]
set -eu
if [ "$(id -u)" -ne 0 ]; then exec "$@"; fi
uid=$(id -u nobody 2>/dev/null || echo 65534)
gid=$(id -g nobody 2>/dev/null || echo 65534)
root=$(mktemp -d /tmp/velta-as-user-XXXXXX)
chmod 755 "$root"
mkdir -p "$root/home" "$root/tmp" "$root/checkout"
chown -R "$uid:$gid" "$root/home" "$root/tmp"
as_nobody="setpriv --reuid=$uid --regid=$gid --clear-groups --inh-caps=-all --bounding-set=-all"
# The highest folder above the checkout that the user may not pass through, if any.
closed=""
folder=$(pwd -P)
checkout=$folder
while [ "$folder" != "/" ]; do
  if ! $as_nobody test -x "$folder"; then closed=$folder; fi
  folder=$(dirname "$folder")
done
status=0
if [ -n "$closed" ]; then
  unshare --mount sh -euc '
    mount --make-rprivate /
    mount --bind "$1" "$2"
    mount -t tmpfs -o mode=0755 velta-as-user "$3"
    mkdir -p "$1"
    mount --bind "$2" "$1"
    cd "$1"
    shift 3
    exec "$@"' sh "$checkout" "$root/checkout" "$closed" \
    $as_nobody env HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" XDG_CACHE_HOME="$root/home/.cache" \
    TMPDIR="$root/tmp" USER=nobody LOGNAME=nobody "$@" || status=$?
else
  $as_nobody env HOME="$root/home" XDG_DATA_HOME="$root/home/.local/share" XDG_CACHE_HOME="$root/home/.cache" \
    TMPDIR="$root/tmp" USER=nobody LOGNAME=nobody "$@" || status=$?
fi
rm -rf "$root"
exit "$status"
