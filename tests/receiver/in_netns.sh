#!/bin/sh
# Runs a command inside a network namespace of its own, made for the receiver's network tests:
# loopback up, a veth pair with the home-network addresses 10.77.0.1 (zn0) and 10.77.0.2 (zn1),
# and the multicast range routed over zn0, with ZUNAVO_RECEIVER_NETNS=1 in the environment.
# Exits 77 (skipped) where namespaces or the ip tool are not available.
# Usage: in_netns.sh COMMAND [ARGUMENT...]
command -v ip >/dev/null 2>&1 || { echo "no ip tool: skipped"; exit 77; }
if unshare -n true 2>/dev/null; then
    enter="unshare -n"
elif unshare -rn true 2>/dev/null; then
    enter="unshare -rn"
else
    echo "network namespaces are refused here: skipped"
    exit 77
fi
exec $enter sh -c '
    set -e
    ip link set lo up
    ip link add zn0 type veth peer name zn1
    ip addr add 10.77.0.1/24 dev zn0
    ip addr add 10.77.0.2/24 dev zn1
    ip link set zn0 multicast on up
    ip link set zn1 multicast on up
    ip route add 224.0.0.0/4 dev zn0
    ZUNAVO_RECEIVER_NETNS=1 exec "$@"
' in_netns "$@"
