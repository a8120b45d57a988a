#!/bin/sh
# A private D-Bus session bus with a gnome-keyring Secret Service on it, for one test process.
# Everything lives in a fresh temporary folder (its own HOME, XDG folders and keyring); the login
# collection is created and unlocked with a throw-away password read from this script, never
# from a command line.
#
# Protocol on standard output: one line "address <bus address>" once the service answers; after
# that one line "ok" (or "error <text>") for each command read from standard input:
#   lock      locks the login collection through the Secret Service
#   restart   stops the keyring daemon and starts it again, which unlocks the login collection
#   stop      stops the keyring daemon (the bus stays, with no Secret Service on it)
#   start     starts the keyring daemon again (the login collection unlocked)
# At the end of standard input (the test process has ended) both daemons are stopped and the
# temporary folder is removed.
set -u

password="throwaway keyring password"
root=$(mktemp -d "${TMPDIR:-/tmp}/secret-service.XXXXXX") || exit 1
export HOME="$root/home"
export XDG_DATA_HOME="$root/home/data"
export XDG_CONFIG_HOME="$root/home/config"
export XDG_CACHE_HOME="$root/home/cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$root" "$XDG_RUNTIME_DIR"

bus_pid=""
keyring_pid=""

cleanup() {
  [ -n "$keyring_pid" ] && kill "$keyring_pid" 2>/dev/null && wait "$keyring_pid" 2>/dev/null
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
  rm -rf "$root"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# A session bus without service activation: a call to the Secret Service must never start a
# keyring daemon other than the one this script runs.
cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

bus_info=$(dbus-daemon --config-file="$root/bus.conf" --fork --nopidfile --print-address=1 \
  --print-pid=1) || {
  echo "error cannot start dbus-daemon"
  exit 1
}
DBUS_SESSION_BUS_ADDRESS=$(printf '%s\n' "$bus_info" | sed -n 1p)
bus_pid=$(printf '%s\n' "$bus_info" | sed -n 2p)
export DBUS_SESSION_BUS_ADDRESS

service_call() {
  gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
    --method "$@" 2>/dev/null
}

# Starts the keyring daemon and returns once its login collection is the default and unlocked.
start_keyring() {
  printf '%s' "$password" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring_pid=$!
  tries=0
  while [ $tries -lt 200 ]; do
    if kill -0 "$keyring_pid" 2>/dev/null &&
      service_call org.freedesktop.Secret.Service.ReadAlias default | grep -q collection/login &&
      gdbus introspect --session --dest org.freedesktop.secrets \
        --object-path /org/freedesktop/secrets/collection/login --only-properties 2>/dev/null |
      grep -q 'Locked = false'; then
      return 0
    fi
    tries=$((tries + 1))
    sleep 0.05
  done
  return 1
}

stop_keyring() {
  [ -n "$keyring_pid" ] || return 0
  kill "$keyring_pid" 2>/dev/null
  wait "$keyring_pid" 2>/dev/null
  keyring_pid=""
  # The bus drops the name when the daemon's connection closes; wait until it has.
  tries=0
  while [ $tries -lt 200 ] &&
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
    grep -q true; do
    tries=$((tries + 1))
    sleep 0.05
  done
}

start_keyring || {
  echo "error the keyring daemon did not start"
  exit 1
}
echo "address $DBUS_SESSION_BUS_ADDRESS"

while IFS= read -r command; do
  case "$command" in
  lock)
    if service_call org.freedesktop.Secret.Service.Lock \
      "['/org/freedesktop/secrets/collection/login']" >/dev/null; then
      echo ok
    else
      echo "error lock failed"
    fi
    ;;
  restart)
    stop_keyring
    if start_keyring; then echo ok; else echo "error the keyring daemon did not start"; fi
    ;;
  stop)
    stop_keyring
    echo ok
    ;;
  start)
    if start_keyring; then echo ok; else echo "error the keyring daemon did not start"; fi
    ;;
  *)
    echo "error unknown command"
    ;;
  esac
done
