#!/bin/sh
# Installs the packages of the named lists (packages/NAME.txt) that are not
# installed yet, through apt-get, with sudo when not root:
#   packages/install-missing.sh run test
# Both apt-get calls wait up to APT_LOCK_TIMEOUT seconds (600 unless set) for
# a lock that another apt holds, as unattended upgrades often do on a fresh
# machine. apt-get install waits by itself (DPkg::Lock::Timeout); apt-get
# update does not wait for the lock of the package lists, so it is tried
# again while that lock is held.
set -eu
here=$(dirname "$0")
timeout=${APT_LOCK_TIMEOUT:-600}

missing=
# Two lists may name the same package.
for p in $(for list; do sed -e 's/#.*//' "$here/$list.txt"; done | sort -u); do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        missing="$missing $p"
done
[ -n "$missing" ] || exit 0
echo "installing:$missing"

sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
apt_get() {
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$timeout" "$@"
}

deadline=$(($(date +%s) + timeout))
log=$(mktemp)
trap 'rm -f "$log"' EXIT
until apt_get update -qq 2>"$log"; do
    cat "$log" >&2
    if ! grep -q 'Could not get lock' "$log" || [ "$(date +%s)" -ge "$deadline" ]; then
        exit 1
    fi
    echo "waiting for the lock of the package lists" >&2
    sleep 5
done
cat "$log" >&2
apt_get install -y -qq $missing
