#!/bin/sh
# An OLA desk for the Art-Net tests, beside the test's own loopback-only namespace: olad (it
# will not run as root: as nobody) with a configuration folder of its own and only its
# Art-Net plugin, in a second namespace joined to the test's by a veth pair (the two
# namespaces' only link). The desk is 10.77.0.1, the test's side 10.77.0.2.
#   ola_desk.sh start DIR   set it up, start olad, wait for it, patch universe 1 to Art-Net
#   ola_desk.sh run DIR COMMAND...  run an OLA tool in the desk's namespace
#   ola_desk.sh stop DIR    end olad and the namespace
set -eu
command=$1
dir=$2
shift 2

in_desk() {
    nsenter -t "$(cat "$dir/holder.pid")" -n "$@"
}

case $command in
start)
    mkdir -p "$dir/config"
    # Every plugin olad knows, off but Art-Net, so that nothing else is touched.
    for plugin in dummy e131 espnet ftdidmx gpio karate kinet milinst opendmx \
        openpixelcontrol osc pathport renard sandnet shownet spi stageprofi uartdmx usbdmx \
        usbserial; do
        echo "enabled = false" >"$dir/config/ola-$plugin.conf"
    done
    cat >"$dir/config/ola-artnet.conf" <<CONF
always_broadcast = false
enabled = true
ip = 10.77.0.1
long_name = test desk
net = 0
output_ports = 1
short_name = test desk
subnet = 0
use_limited_broadcast = false
use_loopback = false
CONF
    chmod -R a+rwX "$dir"
    unshare --net sleep 3600 &
    echo $! >"$dir/holder.pid"
    holder=$(cat "$dir/holder.pid")
    # The namespace exists once the holder's differs from ours.
    for _ in $(seq 200); do
        [ "$(readlink "/proc/$holder/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
        sleep 0.05
    done
    ip link add glr0 type veth peer name glr1 netns "$holder"
    ip addr add 10.77.0.2/24 brd + dev glr0
    ip link set glr0 up
    in_desk sh -c 'ip link set lo up && ip addr add 10.77.0.1/24 brd + dev glr1 && ip link set glr1 up'
    # Fatal messages only: at higher levels olad writes without end where it finds no
    # service discovery daemon. A plain command (no function, no subshell), which nsenter
    # and setpriv exec: $! is olad itself.
    nsenter -t "$holder" -n setpriv --reuid=65534 --regid=65534 --clear-groups \
        olad -c "$dir/config" --no-http --no-register-with-dns-sd -l 1 >"$dir/olad.log" 2>&1 &
    echo $! >"$dir/olad.pid"
    # olad is ready when its RPC port answers.
    for _ in $(seq 600); do
        in_desk ola_dev_info >"$dir/devices" 2>/dev/null && grep -q ArtNet "$dir/devices" && break
        sleep 0.05
    done
    grep -q ArtNet "$dir/devices" || { cat "$dir/olad.log" >&2; exit 1; }
    device=$(sed -n 's/^Device \([0-9]*\): ArtNet.*/\1/p' "$dir/devices" | head -1)
    in_desk ola_patch -d "$device" -p 0 -u 1
    ;;
run)
    in_desk "$@"
    ;;
stop)
    # olad first, waited for (its link goes with its namespace), then the namespace.
    for name in olad holder; do
        [ -f "$dir/$name.pid" ] || continue
        pid=$(cat "$dir/$name.pid")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 200); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$pid" 2>/dev/null || true
        rm -f "$dir/$name.pid"
    done
    ip link del glr0 2>/dev/null || true
    ;;
esac
