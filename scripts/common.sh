# What run.sh and test.sh share: the one configuration of build/, so that the README's two
# commands in order compile every source once, and the way both print a phase: one line, and on
# a failure only what failed. Sourced from the clone's top folder, never run.

# The options of build/. run.sh builds two of its targets, test.sh all of them.
VESK_BUILD_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_WERROR=ON)

# vesk_configure DIR [cmake options...]
vesk_configure() {
  local dir=$1
  shift
  # A folder configured by an older script for Make cannot be reconfigured for Ninja: it
  # forgets that configuration and builds afresh.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S . -B "$dir" -G Ninja "$@"
}

# vesk_phase TITLE LOG COMMAND...: prints TITLE, runs COMMAND with its output in LOG, and ends
# the line with the seconds it took. On a failure it prints what failed and exits.
vesk_phase() {
  local title=$1 log=$2
  shift 2
  local start=$SECONDS
  mkdir -p "$(dirname "$log")"
  printf '== %s ... ' "$title"
  if "$@" >"$log" 2>&1; then
    if grep -q '^Test project ' "$log"; then
      printf '%s, ' "$(vesk_test_count "$log")"
    fi
    echo "$((SECONDS - start)) s"
    return 0
  fi
  echo "FAILED after $((SECONDS - start)) s (all of it in $log)"
  vesk_show_failure "$log"
  exit 1
}

# What a failing phase's log holds beyond its progress: the compiler's or linker's messages, or
# the output of each failing test and ctest's list of them.
vesk_show_failure() {
  if grep -q '^Test project ' "$1"; then
    awk '
      /^ *Start +[0-9]+: / { show = 0; next }
      /^ *[0-9]+\/[0-9]+ Test +#/ { show = /\*\*\*/ }
      /^[0-9]+% tests passed/ { show = 1 }
      show' "$1"
  else
    grep -v -E '^\[[0-9]+/[0-9]+\] ' "$1"
  fi
}

# The count line of a ctest log, e.g. "1048 tests passed" or "1048 tests passed (2 of them
# skipped)": ctest counts a skipped test as passed.
vesk_test_count() {
  local skipped
  skipped=$(grep -c '(Skipped)$' "$1" || true)
  sed -n -E 's/^100% tests passed, 0 tests failed out of ([0-9]+)$/\1 tests passed/p' "$1" |
    if [ "$skipped" -gt 0 ]; then sed "s/\$/ ($skipped of them skipped)/"; else cat; fi
}
