#!/usr/bin/env bash
# What the live windows cost, measured from outside: for each vesk binary given (build/src/vesk
# by default), three copies side by side on one Xvfb, all pinned to the same two cores: one
# armed with no window, one with the settings window open on General, one with the first-run
# window on step 3. Each copy has a simulated machine and settings of its own, marked as past
# the first run. After a settling pause it prints, for each 20 s window, each copy's CPU
# (utime + stime from /proc) as a share of one core, and each window's share as a ratio to its
# binary's armed copy.
#
#   scripts/monitor-cpu.sh [--windows N] [--cores LIST] [--knock] [--floor] [BINARY ...]
#
# --knock sends every copy a double knock every 2 s, so the windows draw their marks and the
# try-it ring its pulses. --floor adds, on the same server and cores, three copies of
# build/bench/present_floor: one presenting a strip of the monitor's size at its pull rate with
# nothing drawn through Qt's flush ("floor:present"), one sending it to the server as the
# monitor does ("floor:direct"), one running the timer alone ("floor:timer"), which is what
# the platform costs before any drawing of ours. Needs Xvfb and a built vesk-sim
# (build/src/vesk-sim).
set -euo pipefail
cd "$(dirname "$0")/.."
windows=3 cores=2,3 knock=0 floor=0
binaries=()
while [ $# -gt 0 ]; do
  case "$1" in
    --windows) windows=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --knock) knock=1; shift ;;
    --floor) floor=1; shift ;;
    -*) echo "usage: $0 [--windows N] [--cores LIST] [--knock] [--floor] [BINARY ...]" >&2; exit 2 ;;
    *) binaries+=("$1"); shift ;;
  esac
done
[ ${#binaries[@]} -gt 0 ] || binaries=(build/src/vesk)
sim=$PWD/build/src/vesk-sim
present=$PWD/build/bench/present_floor
extra=()
[ "$floor" = 1 ] && extra=("$present")
for b in "${binaries[@]}" "$sim" "${extra[@]}"; do
  [ -x "$b" ] || { echo "$0: $b is not an executable" >&2; exit 2; }
done

work=$(mktemp -d)
pids=() kp=""
cleanup() {
  [ -n "$kp" ] && kill "$kp" 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and writes its number once it takes connections: a socket
# file alone may be left from another server, or be there before it answers. It never resets:
# by default it does when its last client leaves, and a copy that connects while it does (the
# first copy's check of the display is such a client) cannot start.
Xvfb -displayfd 3 -noreset -screen 0 1600x1200x24 3>"$work/display" >/dev/null 2>&1 &
xp=$!
pids+=("$xp")
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "$0: Xvfb did not start" >&2; exit 1; }
display=:$(tr -dc 0-9 <"$work/display")

declare -A pid dir
names=()
start() {  # name binary args...
  local name=$1 binary=$2 d=$work/$1
  shift 2
  mkdir -p "$d/sim" "$d/cfg/vesk/defaults" "$d/run"
  chmod 700 "$d/run"
  echo '{"onboardingCompleted": {"bool": true}}' > "$d/cfg/vesk/defaults/dev.vesk.settings.json"
  VESK_SIM_DIR=$d/sim "$sim" grant all >/dev/null
  DISPLAY=$display VESK_SIM_DIR=$d/sim XDG_CONFIG_HOME=$d/cfg XDG_STATE_HOME=$d/state \
    XDG_RUNTIME_DIR=$d/run taskset -c "$cores" "$binary" "$@" >"$d/log" 2>&1 &
  pid[$name]=$!
  dir[$name]=$d
  pids+=("$!")
  names+=("$name")
}
for i in "${!binaries[@]}"; do
  start "$i:armed" "${binaries[$i]}"
  start "$i:settings" "${binaries[$i]}" --settings
  start "$i:step3" "${binaries[$i]}" --onboarding --onboarding-step 3
done
if [ "$floor" = 1 ]; then
  mkdir -p "$work/floor-run"
  chmod 700 "$work/floor-run"
  for mode in present direct timer; do
    args=()
    [ "$mode" = direct ] && args=(--direct)
    [ "$mode" = timer ] && args=(--timer-only)
    DISPLAY=$display XDG_RUNTIME_DIR=$work/floor-run taskset -c "$cores" "$present" "${args[@]}" >/dev/null 2>&1 &
    pid[floor:$mode]=$!
    pids+=("$!")
    names+=("floor:$mode")
  done
fi
sleep 12
for n in "${names[@]}"; do
  if ! kill -0 "${pid[$n]}" 2>/dev/null; then
    echo "$0: $n exited during the settling pause" >&2
    [ -f "${dir[$n]:-/nonexistent}/log" ] && tail -5 "${dir[$n]}/log" >&2
    exit 1
  fi
done

if [ "$knock" = 1 ]; then
  (while :; do
     for n in "${names[@]}"; do VESK_SIM_DIR=${dir[$n]}/sim "$sim" tap >/dev/null 2>&1 & done
     sleep 2
   done) &
  kp=$!
fi

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
for i in "${!binaries[@]}"; do echo "$i: ${binaries[$i]}"; done
printf '%-7s' window
for n in "${names[@]}"; do printf '%16s' "$n"; done
echo
for w in $(seq "$windows"); do
  declare -A t0 share
  for n in "${names[@]}"; do t0[$n]=$(ticks "${pid[$n]}"); done
  s0=$(date +%s.%N)
  sleep 20
  s1=$(date +%s.%N)
  printf '%-7s' "$w"
  for n in "${names[@]}"; do
    share[$n]=$(echo "($(ticks "${pid[$n]}") - ${t0[$n]}) / $hz / ($s1 - $s0) * 100" | bc -l)
    printf '%15.2f%%' "${share[$n]}"
  done
  echo
  printf '%-7s' ratio
  for n in "${names[@]}"; do
    armed=${share[${n%%:*}:armed]:-0}
    if [ "$(echo "$armed > 0" | bc -l)" = 1 ]; then
      printf '%15.2fx' "$(echo "${share[$n]} / $armed" | bc -l)"
    else
      printf '%16s' -
    fi
  done
  echo
done
