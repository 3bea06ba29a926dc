#!/usr/bin/env bash
# Checks the Debian package the way a user meets it; not part of CI (it needs the network, root
# and several minutes). Run as root after ./kiv.sh deb:
#   packaging/check_deb_chroot.sh [PACKAGE.deb]
# 1. lintian on the package: no errors, no warnings.
# 2. A bare Debian 12 root from debootstrap (minbase, nothing added): apt-get installs the package
#    with the dependencies it names alone (no recommends); kivcolor-render --help runs, a LUT is
#    exported and a picture rendered; kivcolor starts offscreen, opens a picture and keeps its
#    recovery set; both manual pages open without a warning; the metadata and the desktop entry
#    validate; the completion offers the options and values; apt-get purge leaves none of its files.
# The root is made under $KIV_CHROOT (default /tmp/kiv-deb-check) and removed at the end.
# KIV_BOOTSTRAP_COPY=DIR reuses a bare root made earlier by this script's debootstrap command
# (copied, never changed) instead of downloading one again.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "${1:-$(ls build/deb/kivcolor_*.deb | tail -1)}")
root=${KIV_CHROOT:-/tmp/kiv-deb-check}
suite=bookworm
mirror=http://deb.debian.org/debian
[ "$(id -u)" -eq 0 ] || { echo "$0: run as root (debootstrap and chroot)" >&2; exit 2; }

failures=0
pass() { echo "PASS: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
step() { echo; echo "== $*"; }

# Tools for the check only, on this machine; none of them goes into the root.
tools=(lintian debootstrap appstream desktop-file-utils man-db bash-completion)
missing=()
for p in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

step "lintian $(basename "$deb")"
# As an ordinary user, as lintian wants to be run.
lintian_deb=$(mktemp -d)/$(basename "$deb")
cp "$deb" "$lintian_deb"
chmod a+rx "$(dirname "$lintian_deb")"
lintian_out=$(cd / && runuser -u nobody -- env HOME=/tmp lintian --display-info --fail-on error,warning "$lintian_deb" 2>&1) &&
    lintian_rc=0 || lintian_rc=$?
rm -r "$(dirname "$lintian_deb")"
echo "${lintian_out:-(no output)}"
if ((lintian_rc == 0)) && ! grep -qE '^[EW]: ' <<<"$lintian_out"; then
    pass "lintian: no errors and no warnings"
else
    fail "lintian (status $lintian_rc)"
fi

step "bare $suite root in $root"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
cleanup() {
    umount "$root/proc" 2>/dev/null || true
    umount "$root/dev" 2>/dev/null || true
    [ -n "${KIV_KEEP_CHROOT:-}" ] || rm -rf --one-file-system "$root"
}
trap cleanup EXIT
rm -rf --one-file-system "$root"
if [ -n "${KIV_BOOTSTRAP_COPY:-}" ] && [ -d "$KIV_BOOTSTRAP_COPY" ]; then
    cp -a "$KIV_BOOTSTRAP_COPY" "$root"
    echo "copied from $KIV_BOOTSTRAP_COPY"
else
    debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
        { tail "$root.debootstrap.log"; exit 1; }
fi
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
in_root apt-get update -qq

# Every path of the bare root, to compare with what the purge leaves.
snapshot() {
    (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run -o -path ./tmp \
        -o -path ./root -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache -o -path ./var/log \) \
        -prune -o -print | LC_ALL=C sort)
}
snapshot >"$root.before"

step "apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
if in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "./tmp/$(basename "$deb")" >"$root.install.log" 2>&1; then
    pass "installed, with $(grep -c '^Setting up ' "$root.install.log") packages set up:"
    grep -oE '^Setting up [^ ]+' "$root.install.log" | sed 's/^Setting up //' | tr '\n' ' ' | fold -s -w 100
    echo
else
    tail -20 "$root.install.log"
    fail "apt-get install"
    exit 1
fi
in_root dpkg -s kivcolor | grep -E '^(Version|Installed-Size|Depends):'
in_root dpkg -L kivcolor >"$root.files"

step "kivcolor-render"
if help=$(in_root kivcolor-render --help) && grep -q '^Usage: kivcolor-render' <<<"$help"; then
    pass "kivcolor-render --help ($(wc -l <<<"$help") lines)"
else
    fail "kivcolor-render --help"
fi
cat >"$root/tmp/warm.kiv" <<'KIV'
gamma 1 1 1.1
flat 0 0 0
flat 255 0 0
flat 0 255 0
flat 0 0 255
flat 255 255 255
pair 180 140 120  200 145 110
KIV
# The Hald CLUT it exports is a 16-bit picture of every color: a fine input for a render.
if in_root kivcolor-render -c /tmp/warm.kiv --cube /tmp/warm.cube --hald /tmp/warm.png &&
    in_root kivcolor-render -c /tmp/warm.kiv --depth 8 -o /tmp/warm.jpg /tmp/warm.png &&
    [ -s "$root/tmp/warm.cube" ] && [ -s "$root/tmp/warm.jpg" ]; then
    pass "kivcolor-render exported a .cube and a Hald CLUT and rendered the Hald picture to JPEG"
else
    fail "kivcolor-render export and render"
fi

step "kivcolor, offscreen"
mkdir -p "$root/tmp/home"
in_root env HOME=/tmp/home QT_QPA_PLATFORM=offscreen timeout 30 kivcolor /tmp/warm.jpg >"$root.kivcolor.log" 2>&1 &
runner=$!
opened=""
for _ in $(seq 60); do
    sleep 0.5
    if grep -qs 'warm.jpg' "$root"/tmp/home/.local/state/kivcolor/*/session; then
        opened=yes
        break
    fi
    kill -0 "$runner" 2>/dev/null || break
done
wait "$runner" && status=0 || status=$?
sed 's/^/  | /' "$root.kivcolor.log"
if [ -n "$opened" ] && ((status == 124)); then
    pass "kivcolor ran until stopped (timeout, status 124) and its recovery set names the opened /tmp/warm.jpg"
else
    fail "kivcolor offscreen: status $status, picture in the recovery set: ${opened:-no}"
fi

step "manual pages"
for page in kivcolor kivcolor-render; do
    file=$root/usr/share/man/man1/$page.1.gz
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$file" 2>/dev/null)
    if [ -z "$warnings" ] && grep -q "^NAME" <<<"$text"; then
        pass "man -l $page.1.gz: $(wc -l <<<"$text") lines, no warning; $(lexgrog "$file" | sed 's/^[^:]*: //')"
    else
        fail "man -l $page.1.gz: $warnings"
    fi
done

step "AppStream metadata and desktop entry"
for file in "$root"/usr/share/metainfo/*.xml; do
    if out=$(appstreamcli validate --pedantic --no-net "$file" 2>&1); then
        pass "appstreamcli validate --pedantic $(basename "$file"): $(tail -1 <<<"$out")"
    else
        echo "$out"
        fail "appstreamcli validate $(basename "$file")"
    fi
done
desktop=$root/usr/share/applications/kivcolor.desktop
if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
    pass "desktop-file-validate kivcolor.desktop"
else
    echo "$out"
    fail "desktop-file-validate kivcolor.desktop"
fi
[ -f "$root/usr/share/icons/hicolor/scalable/apps/kivcolor.svg" ] && pass "icon kivcolor.svg installed" ||
    fail "no icon"

step "bash completion"
complete_words() {
    # Completes the words given, the last one being the word under the cursor.
    (
        cd "$root/tmp"
        bash -c '. /usr/share/bash-completion/bash_completion
            . "$0"
            COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
            _kivcolor_render kivcolor-render "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
            printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | tr "\n" " "' \
            "$root/usr/share/bash-completion/completions/kivcolor-render" kivcolor-render "$@"
    )
}
expect_completion() {
    local expected=$1
    shift
    local got
    got=$(complete_words "$@")
    if [ "$got" = "$expected" ]; then
        pass "completion of '$*': $got"
    else
        fail "completion of '$*': '$got', expected '$expected'"
    fi
}
mkdir -p "$root/tmp/photos"
touch "$root/tmp/photos/a.jpg" "$root/tmp/photos/B.TIF" "$root/tmp/photos/notes.txt"
expect_completion "--depth " --de
expect_completion "--cube --cube-size " --cu
expect_completion "6 8 " -c warm.kiv -b ""
expect_completion "16 8 " --depth ""
expect_completion "17 33 65 " --cube-size ""
expect_completion "warm.kiv " -c w
expect_completion "photos/B.TIF photos/a.jpg " -c warm.kiv -o out photos/

step "apt-get purge kivcolor"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q kivcolor >"$root.purge.log" 2>&1 &&
    in_root env DEBIAN_FRONTEND=noninteractive apt-get autoremove --purge -y -q >>"$root.purge.log" 2>&1 ||
    fail "apt-get purge"
left=""
while read -r path; do
    [ -e "$root$path" ] && [ ! -d "$root$path" ] && left+=" $path"
done <"$root.files"
for folder in /usr/share/kivcolor /usr/share/doc/kivcolor; do
    [ -e "$root$folder" ] && left+=" $folder"
done
new=$(snapshot | LC_ALL=C comm -13 "$root.before" -)
ours=$(grep -i kivcolor <<<"$new" || true)
if [ -z "$left" ] && [ -z "$ours" ]; then
    pass "purge left none of the package's $(wc -l <"$root.files") paths"
else
    fail "purge left:$left $ours"
fi
if [ -n "$new" ]; then
    echo "paths new since the bare root, left by the dependencies' own scripts:"
    sed 's/^/  /' <<<"$new"
else
    pass "after purge and autoremove the root has no path it did not have before"
fi

echo
if ((failures)); then
    echo "$failures check(s) FAILED"
    exit 1
fi
echo "every check passed"
