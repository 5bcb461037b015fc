#!/usr/bin/env bash
# CPU cost of capturing in real time: starts a private sound server, plays a 440 Hz tone into the
# default sink "spk" and a 1 kHz tone into the microphone feed (source "mic"), records with
# zuvo_audio_actual_capture_cpu for the given time, and reports the recording process's CPU time
# over wall time (target: below 1% of one core), with the share of each of its threads. Everything
# it starts is stopped by its id.
#
# With --reference it then records the same two tones for the same time with the sound servers'
# own command-line clients (pw-record or parec for the system audio, arecord through ALSA's default
# device for the microphone) and reports their CPU time the same way: the floor that any client of
# that server pays on this machine for the same wake-ups.
#
#   capture_cpu.sh [--server pulseaudio|pipewire|both] [--seconds 60] [--mode joined|speaker]
#                  [--driver PATH] [--reference]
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
reference=0

while [ $# -gt 0 ]; do
  case $1 in
    --server) server=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --mode) mode=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --reference) reference=1; shift ;;
    *) echo "usage: $0 [--server pulseaudio|pipewire|both] [--seconds N] [--mode joined|speaker] [--driver PATH] [--reference]" >&2; exit 2 ;;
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

cpu_ticks() {  # cpu_ticks PID: user + system clock ticks of a running process
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

# The servers' own clients recording what the driver records: the system audio of sink "spk" in
# 32-bit float mono at 48 kHz with the server's default buffering (pw-record as a sink-capture
# stream without its own latency request, or parec from the monitor), and the microphone through
# ALSA's default device with the driver's 500 ms buffer in 100 ms periods.
reference_clients() {  # reference_clients SERVER
  local name=$1 system_pid mic_pid
  if [ "$name" = pipewire ]; then
    pw-record --target spk --rate 48000 --channels 1 --format f32 \
      -P '{ stream.capture.sink = true }' - >/dev/null 2>>"$log" &
  else
    parec -d spk.monitor --format=float32le --channels=1 --rate=48000 >/dev/null 2>>"$log" &
  fi
  system_pid=$!
  pids+=("$system_pid")
  arecord -q -D default -f FLOAT_LE -c 1 -r 48000 --buffer-time=500000 --period-time=100000 \
    -t raw >/dev/null 2>>"$log" &
  mic_pid=$!
  pids+=("$mic_pid")
  sleep 1
  local tick system_start mic_start
  tick=$(getconf CLK_TCK)
  system_start=$(cpu_ticks "$system_pid")
  mic_start=$(cpu_ticks "$mic_pid")
  sleep "$seconds"
  local system_used mic_used
  system_used=$(($(cpu_ticks "$system_pid") - system_start))
  mic_used=$(($(cpu_ticks "$mic_pid") - mic_start))
  awk -v s="$system_used" -v m="$mic_used" -v t="$tick" -v w="$seconds" -v n="$name" 'BEGIN {
    printf "server=%s reference system_client_percent=%.3f mic_client_percent=%.3f cpu_percent_of_one_core=%.3f\n",
      n, 100 * s / t / w, 100 * m / t / w, 100 * (s + m) / t / w }'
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
  grep -E '^(thread|switches_per_s=)' <<<"$output" | sed "s/^/server=$name /" || true
  local percent
  percent=$(sed -E 's/.*cpu_percent_of_one_core=([0-9.]+).*/\1/' <<<"$line")
  if awk -v p="$percent" -v t="$target_percent" 'BEGIN { exit !(p < t) }'; then
    echo "server=$name result=within_target (${percent}% < ${target_percent}% of one core)"
  else
    echo "server=$name result=above_target (${percent}% >= ${target_percent}% of one core)"
  fi
  if [ "$reference" = 1 ]; then reference_clients "$name"; fi
  stop_all
  unset DBUS_SESSION_BUS_ADDRESS
}

case $server in
  pulseaudio | pipewire) measure "$server" ;;
  both) measure pulseaudio; measure pipewire ;;
  *) echo "unknown server $server" >&2; exit 2 ;;
esac
