#!/usr/bin/env bash
# Differential run: runs two builds of the program on the same generated batch jobs and compares
# what they did, to show that a restructuring changed no behaviour.
#
#   scripts/differential.sh OLD_BIN_DIR NEW_BIN_DIR [JOBS] [SEED]
#
# A BIN_DIR is a build's bin folder holding chipwright and standin-adapter (build/release/bin);
# NEW_BIN_DIR also chipwright-tables, whose options and built-in types the jobs are made of.
# Each job (scripts/differential_jobs.py, deterministic from SEED) runs with -nowindow once per
# build, each time against a fresh stand-in adapter on a free port, with a fresh HOME and from its
# own copy of the build's program (no Chipwright.ini beside it: both builds see the built-in types;
# its Trace.ini traces ERROR, WARNING and INFO nowhere but to the trace monitor, on loopback at a
# free port). A trace-monitor tool (scripts/monitor_tool.py: fixed login, filter "*", acknowledges
# at once) starts before the program and watches it. The OLD build's program fills the chip before
# the job where the job asks for it and reads the chip back after it, the same for both builds.
# Compared per job: exit status, standard output and error, the files the job left in its folder
# (a saved dump byte for byte), the settings store, the stand-in's request log, the chip's content
# and the lines the monitor tool received (without time stamps, ports and socket numbers, sorted,
# since lines of different threads come in either order) with how its connection ended; only
# where the tool watched with both builds: a job that ends before the tool has logged in leaves
# nothing to compare.
# A job that differs runs once more, and counts as unstable (shown, but no failure) when the
# difference does not come again. Exits 1 when any job differs (the work folder is kept), else 0.
# DIFFERENTIAL_PARALLEL (default 4) sets how many jobs run at once; DIFFERENTIAL_KEEP=1 keeps the
# work folder with every job's records.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
readonly job_timeout=60       # seconds one run of the program may take
readonly standin_wait_ticks=1000 # 10 ms each: how long a stand-in may take to report its port
readonly shown_diffs=5        # differing jobs whose differences the summary shows
readonly diff_lines=20        # lines of each shown difference

# ---- one job (run by xargs as: differential.sh --job WORK INDEX) ---------------------------

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Arguments from a job file, one a line, with the port filled in.
job_args() {
  local file=$1 port=$2 closed=$3
  sed -e "s/@PORT@/$port/" -e "s/@CLOSEDPORT@/$closed/" "$file"
}

# The reference program (the OLD build's) fills or reads the chip outside the job's folders.
reference_run() {
  local work=$1 run=$2 file=$3 port=$4 out=$5
  local -a args
  mapfile -t args < <(job_args "$file" "$port" "")
  local status=0
  (cd "$run/ref" && env -i PATH="$PATH" HOME="$run/ref-home" LC_ALL=C \
    timeout "$job_timeout" "$work/bin-old/chipwright" "${args[@]}" >/dev/null 2>&1) || status=$?
  echo "$status" >"$out"
}

# Runs job folder $job with the build $side (old/new) in $job/$side; what is compared ends up in
# $job/$side/rec.
run_side() {
  local work=$1 job=$2 side=$3
  local run=$job/$side
  mkdir -p "$run"/{home,ref,ref-home,rec}
  cp -al "$work/bin-$side" "$run/bin"
  cp -a "$job/inputs" "$run/cwd"
  [ -f "$job/setup.bin" ] && cp "$job/setup.bin" "$run/ref/"

  local -a standin_args
  mapfile -t standin_args <"$job/standin"
  : >"$run/adapter.out" # there before the stand-in's first line, which the loop below waits for
  "$run/bin/standin-adapter" --port 0 --verbose "${standin_args[@]}" >>"$run/adapter.out" 2>&1 &
  local standin=$!
  local port="" tick=0
  while [ -z "$port" ] && [ $tick -lt $standin_wait_ticks ] && kill -0 "$standin" 2>/dev/null; do
    port=$(sed -n 's/^standin-adapter: .* listening on [0-9.]*:\([0-9]*\) .*/\1/p' "$run/adapter.out")
    [ -n "$port" ] || sleep 0.01
    tick=$((tick + 1))
  done
  if [ -z "$port" ]; then
    # Only one still there is ended: the id of one that ended may belong to another process now.
    if [ $tick -ge $standin_wait_ticks ]; then
      kill "$standin" 2>/dev/null || true
    fi
    wait "$standin" 2>/dev/null || true
    echo "stand-in adapter did not start: $(head -c 300 "$run/adapter.out")" >"$job/harness-error"
    return 1
  fi
  local closed
  closed=$(free_port)

  # Headings between the parts of the request log: each line goes to the end of the file, after
  # the requests of the run before, which the stand-in wrote before it replied to them.
  if [ -f "$job/setup" ]; then
    echo "== setup (reference program)" >>"$run/adapter.out"
    reference_run "$work" "$run" "$job/setup" "$port" "$run/rec/setup-status"
  fi
  echo "== job" >>"$run/adapter.out"

  local -a args
  mapfile -t args < <(job_args "$job/args" "$port" "$closed")
  local monitor_port
  monitor_port=$(free_port)
  printf '[Trace]\nError=1\nWarning=1\nInfo=1\nMonitorOn=1\n[Monitor]\nIPAddress=127.0.0.1\nPort=%s\nMaxConnections=1\nReserveConnections=1\n' \
    "$monitor_port" >"$run/bin/Trace.ini"
  timeout "$job_timeout" python3 "$here/monitor_tool.py" --port "$monitor_port" --out "$run/monitor.lines" \
    --started "$run/monitor.started" --ready "$run/monitor.ready" --connect-seconds "$job_timeout" \
    2>"$run/monitor.err" &
  local tool=$!
  # The tool tries to connect from before the program starts: most runs take less than the tool's
  # own start.
  tick=0
  while [ ! -e "$run/monitor.started" ] && [ $tick -lt $standin_wait_ticks ] && kill -0 "$tool" 2>/dev/null; do
    sleep 0.01
    tick=$((tick + 1))
  done
  local status=0
  (cd "$run/cwd" && env -i PATH="$PATH" HOME="$run/home" LC_ALL=C \
    timeout "$job_timeout" "$run/bin/chipwright" "${args[@]}" >"$run/rec/stdout" 2>"$run/rec/stderr") ||
    status=$?
  echo "$status" >"$run/rec/status"
  # A tool that was not watching yet gets nothing more: the program is gone.
  [ -e "$run/monitor.ready" ] || kill "$tool" 2>/dev/null || true
  local tool_status=0
  wait "$tool" || tool_status=$?

  echo "== chip read-back (reference program)" >>"$run/adapter.out"
  reference_run "$work" "$run" "$job/dump" "$port" "$run/rec/dump-status"
  [ -f "$run/ref/chip.bin" ] && mv "$run/ref/chip.bin" "$run/rec/chip.bin"
  kill -TERM "$standin" 2>/dev/null || true
  wait "$standin" || true

  # What differs by nature: the ports, the run's own folder. Request and connection numbers start
  # afresh with each stand-in and are kept; the port shows only in the line that announces it.
  grep -v ' listening on ' "$run/adapter.out" >"$run/rec/adapter.log" || true
  local normalize=(-e "s#$run#RUN#g" -e "s/\\b$port\\b/PORT/g" -e "s/\\b$closed\\b/CLOSEDPORT/g")
  sed -i "${normalize[@]}" "$run/rec/stdout" "$run/rec/stderr"
  if [ -e "$run/monitor.ready" ]; then
    {
      case $tool_status in
      0) echo "== monitor: read to the end" ;;
      1) echo "== monitor: connection failed ($(head -c 200 "$run/monitor.err"))" ;;
      *) echo "== monitor: ended with $tool_status" ;;
      esac
      cut -c25- "$run/monitor.lines" | sed "${normalize[@]}" -e "s/\\b$monitor_port\\b/MONITORPORT/g" \
        -e 's/socket=0x[0-9a-fA-F]*/socket=SOCKET/g' -e 's/socket 0x[0-9a-fA-F]*/socket SOCKET/g' | LC_ALL=C sort
    } >"$run/rec/monitor"
  fi
  (cd "$run/home" && find . -type f | LC_ALL=C sort | while read -r f; do
    echo "== $f"
    sed "${normalize[@]}" "$f"
  done) >"$run/rec/settings"
  (cd "$run/cwd" && find . | LC_ALL=C sort) >"$run/rec/files"
  mv "$run/cwd" "$run/rec/cwd"
}

# One run of the job with each build; 0 when both behaved the same, 1 when not (the differences
# in $job/diff.txt), 2 when the harness could not run it.
run_attempt() {
  local work=$1 job=$2
  rm -rf "$job/old" "$job/new" "$job/harness-error"
  run_side "$work" "$job" old && run_side "$work" "$job" new || return 2
  # What a monitor tool received is compared only where it watched both runs.
  if [ ! -e "$job/old/rec/monitor" ] || [ ! -e "$job/new/rec/monitor" ]; then
    rm -f "$job/old/rec/monitor" "$job/new/rec/monitor"
  fi
  diff -r -q "$job/old/rec" "$job/new/rec" >/dev/null 2>&1 && return 0
  (
    cd "$job"
    diff -r -q old/rec new/rec 2>&1 | while read -r line; do
      echo "  $line"
      # shellcheck disable=SC2086 # "Files A and B differ": the words are wanted
      set -- $line
      if [ "$1" = Files ] && grep -qI . "$2" "$4"; then
        diff -u "$2" "$4" | tail -n +3 | head -n "$diff_lines" | sed 's/^/    /'
      elif [ "$1" = Files ]; then
        cmp "$2" "$4" 2>&1 | head -n 1 | sed 's/^/    /'
      fi
    done
  ) >"$job/diff.txt"
  return 1
}

# A job that differs runs once more, since what the monitor tool receives depends on timing: a job
# that ends within milliseconds (refused before anything is sent, or by a port where nothing
# listens) can have traced all its lines before the tool's login came through, so that the tool
# receives none, and the line traced on taking the tool's own connection ("Connected to ..." at
# the monitor's port) reaches the tool only when the trace server sends it after the login. A
# difference that does not come again is reported as unstable.
run_job() {
  local work=$1 index=$2
  local job first=0 again=0
  job=$work/jobs/$(printf '%04d' "$index")
  run_attempt "$work" "$job" || first=$?
  if [ $first -ne 0 ]; then
    [ -f "$job/diff.txt" ] && mv "$job/diff.txt" "$job/diff-first.txt"
    [ -f "$job/harness-error" ] && mv "$job/harness-error" "$job/harness-error-first"
    run_attempt "$work" "$job" || again=$?
  fi
  if [ $first -eq 0 ]; then
    echo same >"$job/result"
  elif [ $again -eq 0 ]; then
    echo unstable >"$job/result"
    mv "$job/diff-first.txt" "$job/diff.txt" 2>/dev/null ||
      echo "  harness error: $(cat "$job/harness-error-first")" >"$job/diff.txt"
  elif [ $again -eq 1 ]; then
    echo differ >"$job/result"
  else
    echo error >"$job/result"
  fi
  if [ "$(cat "$job/result")" != differ ] && [ -z "${DIFFERENTIAL_KEEP:-}" ]; then
    rm -rf "$job/old" "$job/new"
  fi
}

if [ "${1:-}" = --job ]; then
  # A job records what went wrong instead of ending early: a difference is a result here.
  set +e +o pipefail
  run_job "$2" "$3"
  exit 0
fi

# ---- the run ------------------------------------------------------------------------------

if [ $# -lt 2 ] || [ $# -gt 4 ]; then
  echo "usage: $0 OLD_BIN_DIR NEW_BIN_DIR [JOBS] [SEED]" >&2
  exit 2
fi
old_dir=$1 new_dir=$2 jobs=${3:-300} seed=${4:-1}
parallel=${DIFFERENTIAL_PARALLEL:-4}
for exe in "$old_dir/chipwright" "$old_dir/standin-adapter" "$new_dir/chipwright" "$new_dir/standin-adapter" \
  "$new_dir/chipwright-tables"; do
  if [ ! -x "$exe" ]; then
    echo "$0: $exe is missing" >&2
    exit 2
  fi
done

started=$(date +%s)
work=$(mktemp -d "${TMPDIR:-/tmp}/differential.XXXXXX")
trap 'echo "interrupted; work folder $work" >&2; exit 130' INT TERM
# Each build's program, its stand-in and its catalogues; jobs link to these copies.
for side in old new; do
  dir=$old_dir
  [ $side = new ] && dir=$new_dir
  mkdir "$work/bin-$side"
  cp "$dir/chipwright" "$dir/standin-adapter" "$work/bin-$side/"
  [ -d "$dir/de" ] && cp -r "$dir/de" "$work/bin-$side/"
done

# The jobs use the options and built-in types of the NEW build's tables.
python3 "$here/differential_jobs.py" --tables "$new_dir/chipwright-tables" --jobs "$jobs" --seed "$seed" \
  --out "$work/jobs"
seq 0 $((jobs - 1)) | xargs -P "$parallel" -n 1 "$here/differential.sh" --job "$work" || true # each job leaves its result, or the lack of one, in its folder

same=0 differ=0 unstable=0 errors=0 shown=0
show() {
  echo "job $(basename "$1") ($(cat "$1/describe")) $2: chipwright $(tr '\n' ' ' <"$1/args")"
  cat "$1/diff.txt"
}
for job in "$work"/jobs/*/; do
  case $(cat "$job/result" 2>/dev/null || echo error) in
  same) same=$((same + 1)) ;;
  differ)
    differ=$((differ + 1))
    if [ $shown -lt $shown_diffs ]; then
      shown=$((shown + 1))
      show "$job" differs
    fi
    ;;
  unstable)
    unstable=$((unstable + 1))
    show "$job" "differed once, the same when run again"
    ;;
  *)
    errors=$((errors + 1))
    echo "job $(basename "$job"): harness error: $(cat "$job/harness-error" 2>/dev/null)"
    ;;
  esac
done

echo "differential run: $jobs jobs (seed $seed) in $(($(date +%s) - started)) s:" \
  "$same identical, $differ differing, $unstable unstable, $errors not run"
if [ $differ -eq 0 ] && [ $errors -eq 0 ] && [ -z "${DIFFERENTIAL_KEEP:-}" ]; then
  rm -rf "$work"
else
  echo "work folder kept: $work"
fi
[ $differ -eq 0 ] && [ $errors -eq 0 ]
