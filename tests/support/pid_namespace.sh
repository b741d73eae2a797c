#!/bin/sh
# Runs a test program as the first process of a private pid namespace with its own /proc, so no
# test can signal or wait on a process it did not start: as root, or else in a user namespace of
# its own where the system allows unprivileged ones. Where neither is allowed (a container
# without the rights), the program runs as it is.
# Usage: pid_namespace.sh <program> [arguments…]
set -u
for user in "" "--user --map-current-user"; do
  # shellcheck disable=SC2086 # the options are meant to split
  if unshare $user --pid --fork --kill-child --mount-proc true >/dev/null 2>&1; then
    exec unshare $user --pid --fork --kill-child --mount-proc "$@"
  fi
done
exec "$@"
