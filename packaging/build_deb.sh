#!/usr/bin/env bash
# Makes build/deb/kivcolor_VERSION_ARCH.deb from a built tree: the CMake install rules fill the
# package's root, dpkg-shlibdeps finds the dependencies in the binaries, dpkg-gencontrol writes
# the control file from packaging/debian, and dpkg-deb builds the archive.
#   packaging/build_deb.sh [BUILD_DIR]      (./kiv.sh deb builds build-deb first, then calls this)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
debian=packaging/debian
out=build/deb
# dpkg-shlibdeps and dpkg-gencontrol work from a folder with debian/control, on the package's
# root in debian/PACKAGE.
work=$out/work
root=$work/debian/kivcolor
umask 022

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
changelog_version=$(dpkg-parsechangelog -l "$debian/changelog" -S Version)
if [ "$version" != "$changelog_version" ]; then
    echo "$0: the project is version $version, but $debian/changelog's newest entry is $changelog_version" >&2
    exit 1
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=$out/kivcolor_${version}_${arch}.deb

rm -rf "$out"
mkdir -p "$out"
# The same rules as `cmake --install`, into the package's root; the binaries are stripped (their
# debugging information would triple the download for users who never read it).
DESTDIR=$PWD/$root cmake --install "$build" --prefix /usr --strip >/dev/null
# As Debian's own packages: no compiler version notes.
strip --remove-section=.comment --remove-section=.note "$root"/usr/bin/*
doc=$root/usr/share/doc/kivcolor
install -d "$doc"
install -m 644 "$debian/copyright" "$doc/copyright"
gzip -9n -c "$debian/changelog" >"$doc/changelog.gz"

cp "$debian/control" "$work/debian/control"
mkdir -p "$root/DEBIAN"
(
    cd "$work"
    dpkg-shlibdeps -Tdebian/substvars -edebian/kivcolor/usr/bin/kivcolor -edebian/kivcolor/usr/bin/kivcolor-render
    dpkg-gencontrol -pkivcolor -l"$OLDPWD/$debian/changelog" -Tdebian/substvars -fdebian/files -Pdebian/kivcolor
)
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

# The files' times are the release's, so that one source gives one package.
export SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$debian/changelog" -S Timestamp)
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
