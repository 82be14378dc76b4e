# shellcheck shell=bash
# How many jobs a script runs at once: as many as there are processors, fewer where the memory
# available would not hold that many. Sourced by scripts/test, run, bench and fuzz.
#
#   korvel_jobs build    compile jobs: a compiler takes up to about 2 GiB on the largest batches
#                        of files (a library's unity batch)
#   korvel_jobs tests    test programs: far less a test, most being one small program and the
#                        largest the program with a browser beside it; 1 GiB a test
#
# sets `jobs` to that count (KORVEL_JOBS where it is set, which overrides the choice for both) and
# `jobs_told` to what it came from, for the stage's line:
#   == build (6 jobs: 15 processors, 12.3 GiB available)
# The memory available is the kernel's estimate (MemAvailable), or the room under the memory limit
# of this process's control group or of one of its parents where that is smaller: a build in a
# container or a session with a limit is killed at the limit, not when the machine runs out.

# The number a file holds alone; nothing when it holds anything else ("max") or cannot be read.
korvel_number_in() {
  local value
  value="$(cat "$1" 2>/dev/null)" || return 0
  if [[ "$value" =~ ^[0-9]+$ ]]; then echo "$value"; fi
}

# The number after <name> on a line of a file of such lines (memory.stat, /proc/meminfo); nothing
# when it has none.
korvel_stat_in() {
  local name value
  [ -r "$1" ] || return 0
  while read -r name value _; do
    if [ "$name" = "$2" ] && [[ "$value" =~ ^[0-9]+$ ]]; then
      echo "$value"
      return 0
    fi
  done <"$1"
}

# The least room, in bytes, under the memory limits of this process's control group and its
# parents (cgroup v2 memory.max, v1 memory.limit_in_bytes), counting the file cache the group could
# drop as room; nothing when no limit is set. Each hierarchy is found in /proc/self/mountinfo, and
# the group's folder in it from /proc/self/cgroup.
korvel_cgroup_room() {
  local least="" kind root mount options path dir limit used cache room
  while read -r kind root mount options; do
    case "$kind" in
      cgroup2) path="$(sed -n 's/^0:://p' /proc/self/cgroup 2>/dev/null)" ;;
      cgroup)
        [[ ",$options," == *,memory,* ]] || continue
        path="$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3 }' /proc/self/cgroup 2>/dev/null)" || path=""
        ;;
      *) continue ;;
    esac
    [ -n "$path" ] || continue
    # A group outside the part of the hierarchy this mount shows has no folder in it.
    if [ "$root" != "/" ]; then
      case "$path" in "$root" | "$root"/*) path="${path#"$root"}" ;; *) continue ;; esac
    fi
    dir="${mount%/}${path%/}"
    for (( ; ; )); do
      if [ "$kind" = cgroup2 ]; then
        limit="$(korvel_number_in "$dir/memory.max")" used="$(korvel_number_in "$dir/memory.current")"
        cache="$(korvel_stat_in "$dir/memory.stat" inactive_file)"
      else
        limit="$(korvel_number_in "$dir/memory.limit_in_bytes")" used="$(korvel_number_in "$dir/memory.usage_in_bytes")"
        cache="$(korvel_stat_in "$dir/memory.stat" total_inactive_file)"
      fi
      # "max" (v2) is no limit; v1 writes no limit as a number near 2^63, which is room enough.
      if [ -n "$limit" ] && [ -n "$used" ]; then
        room=$((limit - used + ${cache:-0}))
        [ "$room" -ge 0 ] || room=0
        if [ -z "$least" ] || [ "$room" -lt "$least" ]; then least="$room"; fi
      fi
      [ "${#dir}" -gt "${#mount}" ] || break
      dir="${dir%/*}"
      [ "${#dir}" -ge "${#mount}" ] || dir="${mount%/}"
    done
  done < <(awk '{ for (i = 7; i < NF && $i != "-"; i++) {} print $(i + 1), $4, $5, $(i + 3) }' /proc/self/mountinfo 2>/dev/null)
  if [ -n "$least" ]; then echo "$least"; fi
}

# "1 job", "6 jobs".
korvel_count_of() {
  if [ "$1" -eq 1 ]; then echo "1 job"; else echo "$1 jobs"; fi
}

# jobs and jobs_told are for the script that sources this.
# shellcheck disable=SC2034
korvel_jobs() {
  local per_job processors available room where=""
  case "$1" in
    build) per_job=$((2 * 1024 * 1024 * 1024)) ;;
    tests) per_job=$((1024 * 1024 * 1024)) ;;
    *)
      echo "korvel_jobs: build or tests, not '$1'" >&2
      exit 2
      ;;
  esac
  if [ -n "${KORVEL_JOBS:-}" ]; then
    if ! [[ "$KORVEL_JOBS" =~ ^[1-9][0-9]*$ ]]; then
      echo "KORVEL_JOBS=$KORVEL_JOBS is not a number of jobs (1 or more)" >&2
      exit 2
    fi
    jobs="$KORVEL_JOBS"
    jobs_told="$(korvel_count_of "$jobs"): KORVEL_JOBS"
    return 0
  fi
  processors="$(nproc)"
  available="$(korvel_stat_in /proc/meminfo MemAvailable:)"
  if [ -n "$available" ]; then available=$((available * 1024)); fi
  room="$(korvel_cgroup_room)"
  if [ -n "$room" ] && { [ -z "$available" ] || [ "$room" -lt "$available" ]; }; then
    available="$room"
    where=" under the control group's memory limit"
  fi
  jobs="$processors"
  if [ -z "$available" ]; then
    jobs_told="$(korvel_count_of "$jobs"): $processors processors, the memory available unknown"
    return 0
  fi
  if [ $((available / per_job)) -lt "$jobs" ]; then jobs=$((available / per_job)); fi
  if [ "$jobs" -lt 1 ]; then jobs=1; fi
  jobs_told="$(korvel_count_of "$jobs"): $processors processors, $(awk -v b="$available" 'BEGIN { printf "%.1f", b / 1073741824 }') GiB available$where"
}
