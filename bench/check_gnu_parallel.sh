#!/bin/sh
# Spreads pictures over two "machines" with GNU parallel as the README shows, on this
# computer: a stand-in for ssh runs each machine's commands in a folder of its own, so
# that --transferfile, --return and --cleanup really copy the files (rsync is needed, as
# between real machines). Checks that every result came back and equals a local render.
#   bench/check_gnu_parallel.sh PATH/TO/kivcolor-render
set -eu
program=$(realpath "$1")
work=$(mktemp -d /tmp/kiv-parallel-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > fakessh <<'SSH'
#!/bin/sh
# ssh HOST COMMAND: the machine HOST is the folder machines/HOST beside this script.
while [ $# -gt 0 ]; do
  case "$1" in
    --) shift; break ;;
    -o|-p|-l|-i|-F|-S) shift 2 ;;
    -*) shift ;;
    *) break ;;
  esac
done
host=$1; shift
[ "${1-}" = "--" ] && shift
root=$(dirname "$(realpath "$0")")/machines/$host
cd "$root" && HOME="$root" PATH="$root/bin:$PATH" exec sh -c "$*"
SSH
chmod +x fakessh
for machine in w1 w2; do
  mkdir -p machines/$machine/bin
  cp "$program" machines/$machine/bin/kivcolor-render
done

printf 'gamma 1 1 1.1\nflat 0 0 0\nflat 255 0 0\nflat 0 255 0\nflat 0 0 255\nflat 255 255 255\npair 180 140 120 200 145 110\n' > warm.kiv
mkdir photos
for i in 1 2 3 4 5 6; do
  ffmpeg -v error -f lavfi -i "testsrc2=size=320x240:rate=1" -vf "hue=h=$((i * 50))" -frames:v 1 "photos/p$i.jpg"
done

# The README's command, with the stand-in for ssh. Results carry the time they were made in
# their history: one fixed time for all, so that they compare byte for byte.
export SOURCE_DATE_EPOCH=1797540675
parallel --ssh "$work/fakessh" --sshlogin 2/w1,2/w2 --env SOURCE_DATE_EPOCH \
  --basefile warm.kiv --transferfile {} --return {.}.warm.jpg --cleanup \
  kivcolor-render -c warm.kiv -o {.}.warm.jpg {} ::: photos/*.jpg

status=0
for i in 1 2 3 4 5 6; do
  "$program" -c warm.kiv -o "local$i.jpg" "photos/p$i.jpg"
  if cmp -s "local$i.jpg" "photos/p$i.warm.jpg"; then echo "p$i: returned, same as a local render"; else echo "p$i: MISSING OR DIFFERENT"; status=1; fi
done
left=$(find machines -type f ! -name kivcolor-render | wc -l)
echo "files left on the machines: $left"
[ "$left" -eq 0 ] || status=1
exit $status
