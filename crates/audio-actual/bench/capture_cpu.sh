#!/usr/bin/env bash
# CPU cost of capturing in real time: starts a private sound server, plays a 440 Hz tone into the
# default sink "spk" and a 1 kHz tone into the microphone feed (source "mic"), records with
# zuvo_audio_actual_capture_cpu for the given time, and reports the recording process's CPU time
# over wall time (target: below 1% of one core), with the share of each of its threads. Everything
# it starts is stopped by its id.
#
#   capture_cpu.sh [--server pulseaudio|pipewire|both] [--seconds 60] [--mode joined|speaker]
#                  [--driver PATH]
#
# The driver defaults to build/crates/audio-actual/zuvo_audio_actual_capture_cpu under the
# repository root.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
server=both
seconds=60
mode=joined
driver=$root/build/crates/audio-actual/zuvo_audio_actual_capture_cpu
target_percent=1.0

while [ $# -gt 0 ]; do
  case $1 in
    --server) server=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --mode) mode=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    *) echo "usage: $0 [--server pulseaudio|pipewire|both] [--seconds N] [--mode joined|speaker] [--driver PATH]" >&2; exit 2 ;;
  esac
done
[ -x "$driver" ] || { echo "no driver at $driver (build zuvo_audio_actual_capture_cpu)" >&2; exit 2; }

work=$(mktemp -d /tmp/zuvo-capture-cpu.XXXXXX)
pids=()

stop_all() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[$i]}" 2>/dev/null || true
    wait "${pids[$i]}" 2>/dev/null || true
  done
  pids=()
}
cleanup() {
  stop_all
  rm -rf "$work"
}
trap cleanup EXIT

start() {  # start LOG COMMAND...: runs COMMAND in the background and remembers its id
  local log=$1
  shift
  "$@" >>"$log" 2>&1 &
  pids+=($!)
}

wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1 waited=0
  shift
  until "$@" >/dev/null 2>&1; do
    sleep 0.05
    waited=$((waited + 1))
    if [ "$waited" -gt $((limit * 20)) ]; then
      echo "timed out waiting for: $*" >&2
      return 1
    fi
  done
}

fresh_home() {  # fresh_home NAME: a fresh runtime folder and HOME for one server
  local dir=$work/$1
  mkdir -p "$dir/run" "$dir/home"
  chmod 700 "$dir/run"
  export XDG_RUNTIME_DIR=$dir/run HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config \
    XDG_STATE_HOME=$dir/home/.local/state XDG_DATA_HOME=$dir/home/.local/share
  unset PULSE_SERVER PIPEWIRE_REMOTE
  log=$dir/servers.log
}

start_pulseaudio() {
  fresh_home pulseaudio
  cat >"$work/pa.conf" <<'EOF'
load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=spk rate=48000
load-module module-null-sink sink_name=micfeed rate=48000
load-module module-remap-source master=micfeed.monitor source_name=mic
set-default-sink spk
set-default-source mic
EOF
  start "$log" pulseaudio --daemonize=no --exit-idle-time=-1 -n -F "$work/pa.conf" --log-target=stderr
  wait_for 10 pactl info
  # Null sinks render in blocks of up to 2 s until a low-latency reader is attached.
  start "$log" parec --latency-msec=10 --client-name=test-keepalive -d spk.monitor /dev/null
  start "$log" parec --latency-msec=10 --client-name=test-keepalive -d micfeed.monitor /dev/null
  sleep 2.2
}

start_pipewire() {
  fresh_home pipewire
  start "$log" dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/pipewire/bus"
  wait_for 10 test -S "$work/pipewire/bus"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/pipewire/bus
  start "$log" pipewire
  wait_for 10 test -S "$XDG_RUNTIME_DIR/pipewire-0"
  start "$log" wireplumber
  start "$log" pipewire-pulse
  wait_for 10 pactl info
  pactl load-module module-null-sink sink_name=spk >/dev/null
  pactl load-module module-null-sink sink_name=micfeed >/dev/null
  pactl load-module module-remap-source master=micfeed.monitor source_name=mic >/dev/null
  wait_for 10 pactl set-default-sink spk
  wait_for 10 pactl set-default-source mic
}

measure() {  # measure SERVER
  local name=$1
  "start_$name"
  local length=$((${seconds%.*} + 15))
  sox -n -r 48000 -c 2 "$work/tone440.wav" synth "$length" sine 440 vol 0.5
  sox -n -r 48000 -c 2 "$work/tone1k.wav" synth "$length" sine 1000 vol 0.5
  start "$log" paplay -d spk "$work/tone440.wav"
  start "$log" paplay -d micfeed "$work/tone1k.wav"
  sleep 0.5
  local output line
  output=$(NO_COLOR=1 ZUVO_LOG=warn "$driver" --seconds "$seconds" --mode "$mode" 2>>"$log" |
    tee -a "$log" || true)
  line=$(grep '^mode=' <<<"$output" || true)
  if [ -z "$line" ]; then
    echo "server=$name result=failed (no result from the driver; log follows)"
    tail -20 "$log"
    stop_all
    return 1
  fi
  echo "server=$name $line"
  grep '^thread ' <<<"$output" | sed "s/^/server=$name /" || true
  local percent
  percent=$(sed -E 's/.*cpu_percent_of_one_core=([0-9.]+).*/\1/' <<<"$line")
  if awk -v p="$percent" -v t="$target_percent" 'BEGIN { exit !(p < t) }'; then
    echo "server=$name result=within_target (${percent}% < ${target_percent}% of one core)"
  else
    echo "server=$name result=above_target (${percent}% >= ${target_percent}% of one core)"
  fi
  stop_all
  unset DBUS_SESSION_BUS_ADDRESS
}

case $server in
  pulseaudio | pipewire) measure "$server" ;;
  both) measure pulseaudio; measure pipewire ;;
  *) echo "unknown server $server" >&2; exit 2 ;;
esac
