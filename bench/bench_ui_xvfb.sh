#!/bin/bash
# The window program as a user meets it, under Xvfb with a window manager: from the Open
# dialog's Return until the process is idle, and from F5 until it is idle again, on a
# 6000 x 4000 BMP; against kivcolor-render's whole job with the anchors alone (load,
# render, save) on the same picture, in the same run.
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

# CPU time of all the process's threads in microseconds, from the scheduler's nanosecond
# counts: the 10 ms ticks of /proc/PID/stat are too coarse, as the idle program's waiting
# loops (the calculation thread polls its slots every 20 ms, the recovery keeper checks
# every 300 ms) add up to a tick now and then, which read as work long after it had ended.
cpu_us() {
  local sum=0 f ns
  # A thread may end between the listing and the read.
  for f in /proc/"$1"/task/*/schedstat; do { read -r ns _ < "$f"; } 2>/dev/null && sum=$((sum + ns)); done
  echo $((sum / 1000))
}
now_us() { echo "${EPOCHREALTIME/./}"; }
# Waits until the process has used at least $3 ms of CPU (the work cannot take less: a
# pause under load must not end the measurement early), then until it has not been busy
# for 400 ms; prints the ms from $2 (microseconds) to the end of its last busy step.
# Busy is more than a tenth of a core over a sampling step of about 10 ms; the waiting
# loops above use about 0.3 % of a core.
idle_after() {
  local pid=$1 start=$2 least=$(( ${3:-0} * 1000 )) first prev cpu t now last_time
  first=$(cpu_us "$pid"); prev=$first; t=$(now_us); last_time=$t
  while :; do
    sleep 0.01
    now=$(now_us); cpu=$(cpu_us "$pid")
    if [ $(( (cpu - prev) * 10 )) -gt $(( now - t )) ]; then last_time=$now
    elif [ $((cpu - first)) -ge "$least" ] && [ $((now - last_time)) -ge 400000 ]; then break; fi
    prev=$cpu; t=$now
  done
  echo $(( (last_time - start) / 1000 ))
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

echo "6000 x 4000 BMP, $runs runs, display $display; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
: > "$work/open"; : > "$work/render"; : > "$work/cli"
for run in $(seq 0 "$runs"); do
  # The reference: the batch program's whole job.
  start=$(now_us)
  "$build/src/kivcolor-render" -c "$work/anchors.kiv" -o "$work/cli.bmp" "$work/photo.bmp"
  cli=$(( ($(now_us) - start) / 1000 ))

  # A state folder of its own per run: the killed program's recovery set must not ask the next one to restore.
  XDG_STATE_HOME="$work/state$run" "$build/src/kivcolor" > /dev/null 2>&1 & app=$!
  pids+=($app)
  window=$(xdotool search --sync --onlyvisible --pid "$app" --name "Kiv Color" | head -1)
  xdotool windowactivate --sync "$window"; sleep 0.5
  idle_after "$app" "$(now_us)" > /dev/null
  # Keys go through XTEST to the window that has the focus, as a user's would.
  xdotool key ctrl+o
  dialog=$(xdotool search --sync --onlyvisible --name "Open picture" | head -1)
  xdotool windowactivate --sync "$dialog"; sleep 0.5
  xdotool type "$work/photo.bmp"
  sleep 0.5
  idle_after "$app" "$(now_us)" > /dev/null
  start=$(now_us); xdotool key Return
  open=$(idle_after "$app" "$start" 50)
  xdotool windowactivate --sync "$window"
  start=$(now_us); xdotool key F5
  render=$(idle_after "$app" "$start" 100)
  kill "$app"; wait "$app" 2>/dev/null || true
  if [ "$run" -gt 0 ]; then # the first run warms the caches
    echo "$open" >> "$work/open"; echo "$render" >> "$work/render"; echo "$cli" >> "$work/cli"
  fi
  echo "run $run: open $open ms, F5 $render ms, kivcolor-render $cli ms"
done
o=$(median < "$work/open"); r=$(median < "$work/render"); c=$(median < "$work/cli")
echo "medians: open $o ms, F5 $r ms, kivcolor-render whole job $c ms; load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
awk -v o="$o" -v r="$r" -v c="$c" 'BEGIN { printf "open / kivcolor-render %.2fx, F5 / kivcolor-render %.2fx\n", o / c, r / c }'
