#!/usr/bin/env bash
# What the live windows cost, measured from outside: for each vesk binary given (build/src/vesk
# by default), three copies side by side, each on an X server of its own, every copy and every
# server pinned to the same two cores: one armed with no window, one with the settings window
# open on General, one with the first-run window on step 3. Each copy has a simulated machine
# and settings of its own, marked as past the first run. After a settling pause it measures
# 20 s windows, first with the windows left alone ("idle"), then with a double knock sent to
# every copy every 2 s ("knock"), so that the monitor draws its marks and the try-it ring its
# pulses. For each window it prints each copy's CPU (utime + stime from /proc) as a share of
# one core, its X server's apart, and what the window costs: the copy and its server together
# minus the armed copy of the same binary and its server, in points of a core. The load
# average goes before and after, since the machine may be shared.
#
#   scripts/monitor-cpu.sh [--windows N] [--cores LIST] [--knock | --idle] [--floor] [BINARY ...]
#
# --knock measures the knocking windows only, --idle the quiet ones only. --floor adds three
# copies of build/bench/present_floor, each on a server of its own: one presenting a strip of
# the monitor's size at its pull rate with nothing drawn through Qt's flush ("floor:present"),
# one sending it to the server as the monitor does ("floor:direct"), one running the timer
# alone ("floor:timer"), which is what the platform costs before any drawing of ours. Needs
# Xvfb and a built vesk-sim (build/src/vesk-sim).
set -euo pipefail
cd "$(dirname "$0")/.."
windows=3 cores=2,3 phases="idle knock" floor=0
binaries=()
while [ $# -gt 0 ]; do
  case "$1" in
    --windows) windows=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --knock) phases=knock; shift ;;
    --idle) phases=idle; shift ;;
    --floor) floor=1; shift ;;
    -*) echo "usage: $0 [--windows N] [--cores LIST] [--knock | --idle] [--floor] [BINARY ...]" >&2; exit 2 ;;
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

declare -A pid xpid dir
names=()
# server NAME: an X server for one copy. It picks a free display itself and writes its number
# once it takes connections, so it never collides with a server already running (a socket file
# alone may be left from another server, or be there before it answers). It never resets: by
# default it does when its last client leaves, and a copy that connects while it does cannot
# start.
server() {
  local name=$1 out=$work/display.${#names[@]}
  taskset -c "$cores" Xvfb -displayfd 3 -noreset -screen 0 1600x1200x24 3>"$out" >/dev/null 2>&1 &
  xpid[$name]=$!
  pids+=("$!")
  for _ in $(seq 100); do [ -s "$out" ] && break; sleep 0.1; done
  [ -s "$out" ] || { echo "$0: Xvfb for $name did not start" >&2; exit 1; }
  display=:$(tr -dc 0-9 <"$out")
}
start() {  # name binary args...
  local name=$1 binary=$2 d=$work/$1
  shift 2
  server "$name"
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
  for mode in present direct timer; do
    args=()
    [ "$mode" = direct ] && args=(--direct)
    [ "$mode" = timer ] && args=(--timer-only)
    name=floor:$mode
    server "$name"
    mkdir -p "$work/$mode-run"
    chmod 700 "$work/$mode-run"
    DISPLAY=$display XDG_RUNTIME_DIR=$work/$mode-run taskset -c "$cores" "$present" "${args[@]}" >/dev/null 2>&1 &
    pid[$name]=$!
    pids+=("$!")
    names+=("$name")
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

knocking() {
  (while :; do
     for n in "${names[@]}"; do
       [ -n "${dir[$n]:-}" ] && VESK_SIM_DIR=${dir[$n]}/sim "$sim" tap >/dev/null 2>&1 &
     done
     sleep 2
   done) &
  kp=$!
}

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
for i in "${!binaries[@]}"; do echo "$i: ${binaries[$i]}"; done
echo "cores $cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "each window: the copy's CPU + its X server's, as a share of one core; +window: that minus the armed copy's"
for phase in $phases; do
  if [ "$phase" = knock ]; then
    knocking
    sleep 3  # the first knocks' marks come in before the first window starts
  fi
  printf '%-10s' "$phase"
  for n in "${names[@]}"; do printf ' %22s' "$n"; done
  echo
  for w in $(seq "$windows"); do
    declare -A c0 x0 client xshare
    for n in "${names[@]}"; do
      c0[$n]=$(ticks "${pid[$n]}")
      x0[$n]=$(ticks "${xpid[$n]}")
    done
    s0=$(date +%s.%N)
    sleep 20
    s1=$(date +%s.%N)
    for n in "${names[@]}"; do
      client[$n]=$(echo "($(ticks "${pid[$n]}") - ${c0[$n]}) / $hz / ($s1 - $s0) * 100" | bc -l)
      xshare[$n]=$(echo "($(ticks "${xpid[$n]}") - ${x0[$n]}) / $hz / ($s1 - $s0) * 100" | bc -l)
    done
    printf '%-10s' "$w"
    for n in "${names[@]}"; do
      printf ' %22s' "$(printf '%.2f + X %.2f = %.2f%%' "${client[$n]}" "${xshare[$n]}" "$(echo "${client[$n]} + ${xshare[$n]}" | bc -l)")"
    done
    echo
    printf '%-10s' "+window"
    for n in "${names[@]}"; do
      a=${n%%:*}:armed
      if [ -n "${client[$a]:-}" ] && [ "$a" != "$n" ]; then
        printf ' %22s' "$(printf '%+.2f' "$(echo "${client[$n]} + ${xshare[$n]} - ${client[$a]} - ${xshare[$a]}" | bc -l)")"
      else
        printf ' %22s' -
      fi
    done
    echo
  done
  if [ -n "$kp" ]; then
    kill "$kp" 2>/dev/null || true
    wait "$kp" 2>/dev/null || true
    kp=""
  fi
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
