#!/usr/bin/env bash
# CPU cost of capturing in real time: starts a private sound server, plays a 440 Hz tone into the
# default sink "spk" and a 1 kHz tone into the microphone feed (source "mic"), and records both
# with zuvo_audio_actual_capture_cpu and with the sound server's own command-line clients
# (pw-record or parec for the system audio, arecord through ALSA's default device for the
# microphone: the floor that any client of that server pays on this machine for the same
# wake-ups), one after the other in rounds: A B A B ..., so that a change of load on the machine
# falls on both.
#
# Every run is timed the same way from outside: its processes start, the first --skip seconds
# (start-up, the server's stream set-up) are left out, then their user + system CPU time is read
# over the next --seconds of wall time. Each round prints every run's share of one core and our
# run's ratio to the reference's; the end prints the medians over the rounds. Several drivers
# (e.g. builds before and after a change) may be given as NAME=PATH; they take turns with the
# reference in every round, in an order that rotates from round to round.
#
#   capture_cpu.sh [--server pulseaudio|pipewire|both] [--seconds 60] [--rounds 3] [--skip 2]
#                  [--mode joined|speaker] [--driver [NAME=]PATH]... [--no-reference]
#
# The driver defaults to build/crates/audio-actual/zuvo_audio_actual_capture_cpu under the
# repository root. The driver's own report (its threads' shares, its switches) is printed for
# each of its runs. Everything it starts is stopped by its id.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
server=both
seconds=60
rounds=3
skip=2
mode=joined
drivers=()
reference=1

while [ $# -gt 0 ]; do
  case $1 in
    --server) server=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --skip) skip=$2; shift 2 ;;
    --mode) mode=$2; shift 2 ;;
    --driver) drivers+=("$2"); shift 2 ;;
    --reference) reference=1; shift ;;
    --no-reference) reference=0; shift ;;
    *) echo "usage: $0 [--server pulseaudio|pipewire|both] [--seconds N] [--rounds N] [--skip N] [--mode joined|speaker] [--driver [NAME=]PATH]... [--no-reference]" >&2; exit 2 ;;
  esac
done
[ ${#drivers[@]} -gt 0 ] || drivers=("ours=$root/build/crates/audio-actual/zuvo_audio_actual_capture_cpu")
names=()
paths=()
for d in "${drivers[@]}"; do
  if [[ $d == *=* ]]; then names+=("${d%%=*}"); paths+=("${d#*=}"); else names+=("ours"); paths+=("$d"); fi
  [ -x "${paths[-1]}" ] || { echo "no driver at ${paths[-1]} (build zuvo_audio_actual_capture_cpu)" >&2; exit 2; }
done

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
forget() {  # forget PID...: processes that have been waited for, no longer to be stopped
  local kept=() p f gone
  for p in "${pids[@]}"; do
    gone=0
    for f in "$@"; do [ "$p" = "$f" ] && gone=1; done
    [ "$gone" = 1 ] || kept+=("$p")
  done
  pids=("${kept[@]}")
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

cpu_ticks() {  # cpu_ticks PID...: user + system clock ticks of running processes, summed; fails when one is gone
  local total=0 pid t
  for pid in "$@"; do
    t=$(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat" 2>/dev/null) || return 1
    [ -n "$t" ] || return 1
    total=$((total + t))
  done
  echo "$total"
}

# timed_window PID...: skips the start-up, then prints the processes' CPU ticks over the window,
# or "gone" when one of them ended before the window did.
timed_window() {
  sleep "$skip"
  local before after
  before=$(cpu_ticks "$@") || { echo gone; return; }
  sleep "$seconds"
  after=$(cpu_ticks "$@") || { echo gone; return; }
  echo $((after - before))
}

percent_of() {  # percent_of TICKS
  if [ "$1" = gone ]; then echo "gone"; return; fi
  awk -v u="$1" -v t="$(getconf CLK_TCK)" -v w="$seconds" 'BEGIN { printf "%.3f", 100 * u / t / w }'
}

# One run of driver I: its share of one core over the window in $result; its own report is kept.
run_driver() {  # run_driver I
  local i=$1 out=$work/driver.out pid used
  : >"$out"
  NO_COLOR=1 ZUVO_LOG=warn "${paths[$i]}" --seconds "$(awk -v a="$skip" -v b="$seconds" 'BEGIN { print a + b + 10 }')" \
    --mode "$mode" >"$out" 2>>"$log" &
  pid=$!
  pids+=("$pid")
  used=$(timed_window "$pid")
  wait "$pid" 2>/dev/null || true
  forget "$pid"
  cat "$out" >>"$log"
  if ! grep -q '^mode=' "$out"; then
    echo "server=$server_name round=$round driver=${names[$i]} result=failed (no result from the driver)" >&2
    tail -20 "$log" >&2
    return 1
  fi
  grep -E '^(mode=|thread|switches_per_s=)' "$out" |
    sed "s/^/server=$server_name round=$round driver=${names[$i]} report: /" >>"$work/reports"
  result=$(percent_of "$used")
}

# The servers' own clients recording what the driver records: the system audio of sink "spk" in
# 32-bit float mono at 48 kHz with the server's default buffering (pw-record as a sink-capture
# stream without its own latency request, or parec from the monitor), and the microphone through
# ALSA's default device with the driver's 500 ms buffer in 100 ms periods. Their share of one core
# over the window in $result.
run_reference() {
  local system_pid mic_pid used
  if [ "$server_name" = pipewire ]; then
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
  used=$(timed_window "$system_pid" "$mic_pid")
  kill "$mic_pid" "$system_pid" 2>/dev/null || true
  wait "$mic_pid" 2>/dev/null || true
  wait "$system_pid" 2>/dev/null || true
  forget "$mic_pid" "$system_pid"
  result=$(percent_of "$used")
}

median() {  # median VALUE...: of the runs that were measured ("gone" ones left out)
  printf '%s\n' "$@" | grep -v '^gone$' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "none"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

ratio() {  # ratio OURS REFERENCE
  if [ "$1" = gone ] || [ "$2" = gone ]; then echo gone; return; fi
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "inf" }'
}

measure() {  # measure SERVER
  server_name=$1
  "start_$server_name"
  local runs=$((${#paths[@]} + reference))
  local length=$(((${seconds%.*} + ${skip%.*} + 5) * runs * rounds + 15))
  sox -n -r 48000 -c 2 "$work/tone440.wav" synth "$length" sine 440 vol 0.5
  sox -n -r 48000 -c 2 "$work/tone1k.wav" synth "$length" sine 1000 vol 0.5
  start "$log" paplay -d spk "$work/tone440.wav"
  start "$log" paplay -d micfeed "$work/tone1k.wav"
  sleep 0.5
  : >"$work/reports"
  local -A results=()
  local order=() n i k ref line
  for ((i = 0; i < ${#paths[@]}; i++)); do order+=("$i"); done
  [ "$reference" = 1 ] && order+=(ref)
  for ((round = 1; round <= rounds; round++)); do
    # The order rotates: each run takes every place in turn over the rounds.
    n=${#order[@]}
    line="server=$server_name round=$round"
    for ((k = 0; k < n; k++)); do
      i=${order[$(((k + round - 1) % n))]}
      if [ "$i" = ref ]; then
        run_reference
        results[ref,$round]=$result
      else
        run_driver "$i" || { stop_all; return 1; }
        results[$i,$round]=$result
      fi
    done
    for ((i = 0; i < ${#paths[@]}; i++)); do line+=" ${names[$i]}_percent=${results[$i,$round]}"; done
    if [ "$reference" = 1 ]; then
      ref=${results[ref,$round]}
      line+=" reference_percent=$ref"
      for ((i = 0; i < ${#paths[@]}; i++)); do
        line+=" ${names[$i]}_ratio=$(ratio "${results[$i,$round]}" "$ref")"
      done
    fi
    echo "$line"
  done
  cat "$work/reports"
  line="server=$server_name median_of=$rounds seconds=$seconds skip=$skip"
  local values ratios
  for ((i = 0; i < ${#paths[@]}; i++)); do
    values=()
    ratios=()
    for ((round = 1; round <= rounds; round++)); do
      values+=("${results[$i,$round]}")
      if [ "$reference" = 1 ]; then
        ratios+=("$(ratio "${results[$i,$round]}" "${results[ref,$round]}")")
      fi
    done
    line+=" ${names[$i]}_percent=$(median "${values[@]}")"
    [ "$reference" = 1 ] && line+=" ${names[$i]}_ratio=$(median "${ratios[@]}")"
  done
  if [ "$reference" = 1 ]; then
    values=()
    for ((round = 1; round <= rounds; round++)); do values+=("${results[ref,$round]}"); done
    line+=" reference_percent=$(median "${values[@]}")"
  fi
  echo "$line"
  stop_all
  unset DBUS_SESSION_BUS_ADDRESS
}

case $server in
  pulseaudio | pipewire) measure "$server" ;;
  both) measure pulseaudio; measure pipewire ;;
  *) echo "unknown server $server" >&2; exit 2 ;;
esac
