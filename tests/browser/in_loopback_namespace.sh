#!/bin/sh
# Runs COMMAND in a network namespace of its own that has only loopback, up: nothing
# it does can reach another host. As root a plain new namespace; otherwise one in a new
# user namespace where this user is root.
set -eu
if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec unshare --net --map-root-user sh -c 'ip link set lo up && exec "$@"' sh "$@"
