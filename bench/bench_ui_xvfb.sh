#!/bin/bash
# The window program as a user meets it, under Xvfb with a window manager: from the Open
# dialog's Return until the process is idle, and from F5 until it is idle again, on a
# 6000 x 4000 BMP; against kivcolor-render's whole job with the anchors alone (load,
# render, save) on the same picture, in the same run and the same memory state.
#   bench/bench_ui_xvfb.sh BUILD_DIR [RUNS] [DISPLAY_NUMBER]
# "Idle" is the end of the process's last busy step (more than a tenth of a core, read
# from /proc at about 10 ms steps) before 400 ms without one, once it has used the CPU the
# work needs at least; the figure runs from the key press to that moment.
set -eu
build=$(realpath "$1")
runs=${2:-5}
display=:${3:-99}
work=$(mktemp -d /tmp/kiv-xvfb-XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

ffmpeg -v error -f lavfi -i "testsrc2=size=6000x4000:rate=1" -frames:v 1 -pix_fmt bgr24 "$work/photo.bmp"
printf 'flat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\n' > "$work/anchors.kiv"

Xvfb "$display" -screen 0 1600x1200x24 -nolisten tcp > /dev/null 2>&1 & pids+=($!)
sleep 1
DISPLAY=$display openbox > /dev/null 2>&1 & pids+=($!)
sleep 1
export DISPLAY=$display
# The measured keys come from one xdotool, started here, that reads its commands from a pipe:
# each is sent as soon as its line is written, without the few milliseconds of starting a
# program (linking, connecting to the display), which a user's key press does not have.
exec {keys}> >(xdotool -)
pids=($! "${pids[@]}") # ended before the display, which it would report

# The sampler below runs beside the program it measures, on a machine of two cores, so it
# starts no process: each command substitution or external sleep is a fork, and those made
# the sampler take about 60 % of a core and stretch its steps to about 24 ms.
exec {pause_fd}<> <(:)
pause() { read -r -t "$1" -u "$pause_fd" || true; }

# CPU time of all the process's threads in microseconds, into CPU, from the scheduler's
# nanosecond counts: the 10 ms ticks of /proc/PID/stat are too coarse, as the idle program's
# waiting loops (the calculation thread polls its slots every 20 ms, the recovery keeper
# checks every 300 ms) add up to a tick now and then, which read as work long after it had ended.
read_cpu() {
  local sum=0 f ns
  # A thread may end between the listing and the read.
  for f in /proc/"$1"/task/*/schedstat; do { read -r ns _ < "$f"; } 2>/dev/null && sum=$((sum + ns)); done
  CPU=$((sum / 1000))
}
# Waits until the process has used at least $3 ms of CPU (the work cannot take less: a
# pause under load must not end the measurement early), then until it has not been busy
# for 400 ms; sets IDLE to the ms from $2 (microseconds) to the end of its last busy step.
# Busy is more than a tenth of a core over a sampling step of about 10 ms; the waiting
# loops above use about 0.3 % of a core, the sampler itself about 3 %.
idle_after() {
  local pid=$1 start=$2 least=$(( ${3:-0} * 1000 )) first prev t now last_time
  read_cpu "$pid"; first=$CPU; prev=$first; t=${EPOCHREALTIME/./}; last_time=$t
  while :; do
    pause 0.01
    now=${EPOCHREALTIME/./}; read_cpu "$pid"
    if [ $(( (CPU - prev) * 10 )) -gt $(( now - t )) ]; then last_time=$now
    elif [ $((CPU - first)) -ge "$least" ] && [ $((now - last_time)) -ge 400000 ]; then break; fi
    prev=$CPU; t=$now
  done
  IDLE=$(( (last_time - start) / 1000 ))
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Fresh memory costs far more than memory the machine gave back a moment ago: a page the
# guest has not touched for a second or two is faulted in by the hypervisor, 4 KiB at a
# time. Killing the window program frees a few hundred MB; a job started at once finds them
# warm, one started two seconds later finds them cold (kivcolor-render's whole job takes
# about 260 against 430 ms here). So every figure is set beside a reference taken in the
# same state: even runs are cold (Return after the quiet dialog, the reference after a
# pause of 3 s), odd runs warm (the reference right before Return, frees its memory for
# the Open; and the reference again right after the kill).
echo "6000 x 4000 BMP, $runs runs, display $display; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for f in open_cold render_cold cli_cold open_warm render_warm cli_warm pairs_cold pairs_warm; do : > "$work/$f"; done
reference() {
  local start
  start=${EPOCHREALTIME/./}
  "$build/src/kivcolor-render" -c "$work/anchors.kiv" -o "$work/cli.bmp" "$work/photo.bmp"
  echo $(( (${EPOCHREALTIME/./} - start) / 1000 ))
}
# The first run warms the caches.
for run in $(seq -1 "$runs"); do
  if [ $((run % 2)) -eq 0 ]; then state=cold; else state=warm; fi
  # A state folder of its own per run: the killed program's recovery set must not ask the next one to restore.
  XDG_STATE_HOME="$work/state$run" "$build/src/kivcolor" > /dev/null 2>&1 & app=$!
  pids+=($app)
  window=$(xdotool search --sync --onlyvisible --pid "$app" --name "Kiv Color" | head -1)
  xdotool windowactivate --sync "$window"; sleep 0.5
  idle_after "$app" "${EPOCHREALTIME/./}"
  # Keys go through XTEST to the window that has the focus, as a user's would.
  xdotool key ctrl+o
  dialog=$(xdotool search --sync --onlyvisible --name "Open picture" | head -1)
  xdotool windowactivate --sync "$dialog"; sleep 0.5
  xdotool type "$work/photo.bmp"
  sleep 0.5
  idle_after "$app" "${EPOCHREALTIME/./}"
  if [ "$state" = cold ]; then sleep 2; else before=$(reference); fi
  start=${EPOCHREALTIME/./}; echo "key Return" >&"$keys"
  idle_after "$app" "$start" 50; open=$IDLE
  xdotool windowactivate --sync "$window"
  start=${EPOCHREALTIME/./}; echo "key F5" >&"$keys"
  idle_after "$app" "$start" 100; render=$IDLE
  kill "$app"; wait "$app" 2>/dev/null || true
  if [ "$state" = cold ]; then sleep 3; fi
  cli=$(reference)
  if [ "$run" -ge 0 ]; then
    echo "$open" >> "$work/open_$state"; echo "$render" >> "$work/render_$state"; echo "$cli" >> "$work/cli_$state"
    echo "$open $render $cli" >> "$work/pairs_$state"
    if [ "$state" = warm ]; then echo "$before" >> "$work/cli_cold"; fi
  fi
  echo "run $run ($state): open $open ms, F5 $render ms, kivcolor-render $cli ms${before:+, before Return $before ms}"
  before=
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
for state in cold warm; do
  o=$(median < "$work/open_$state"); r=$(median < "$work/render_$state"); c=$(median < "$work/cli_$state")
  echo "$state medians: open $o ms, F5 $r ms, kivcolor-render whole job $c ms ($(wc -l < "$work/open_$state") runs, $(wc -l < "$work/cli_$state") jobs of kivcolor-render)"
  awk -v o="$o" -v r="$r" -v c="$c" -v s="$state" 'BEGIN { printf "%s: open / kivcolor-render %.2fx, F5 / kivcolor-render %.2fx\n", s, o / c, r / c }'
  # The machine drifts over a run; each run's own figures against the reference taken right
  # after it, in the same state, do not.
  awk '{ print $1 / $3, $2 / $3 }' "$work/pairs_$state" > "$work/ratios_$state"
  echo "$state, run by run (median, lowest, highest): open / kivcolor-render" \
    "$(cut -d' ' -f1 "$work/ratios_$state" | sort -g | awk '{ a[NR] = $1 } END { printf "%.2fx, %.2fx, %.2fx", a[int((NR + 1) / 2)], a[1], a[NR] }'), F5 / kivcolor-render" \
    "$(cut -d' ' -f2 "$work/ratios_$state" | sort -g | awk '{ a[NR] = $1 } END { printf "%.2fx, %.2fx, %.2fx", a[int((NR + 1) / 2)], a[1], a[NR] }')"
done
