#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so that a
# network test can reach nothing but this machine. Needs root (CI runs as root).
exec unshare --net sh -c 'ip link set lo up && exec "$@"' run_in_namespace "$@"
