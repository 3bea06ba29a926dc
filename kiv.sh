#!/usr/bin/env bash
# Kiv Color: installs what is missing on Debian 12, builds, and runs the program or its tests.
#   ./kiv.sh run        build and start Kiv Color
#   ./kiv.sh test       build and run every test
#   ./kiv.sh sanitize   build and test again under AddressSanitizer and UndefinedBehaviorSanitizer
#   ./kiv.sh tsan       build and test the core and the threaded UI tests under ThreadSanitizer
#   ./kiv.sh fuzz [S]   fuzz the picture loaders for S seconds in all (default 60), the correction reader for S/2
#   ./kiv.sh deb        build the Debian package build/deb/kivcolor_VERSION_amd64.deb
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ qt6-base-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libexiv2-dev liblcms2-dev libxcb1-dev pkg-config
          libwebp-dev libheif-dev libjxl-dev libraw-dev
          libgtest-dev fonts-dejavu-core
          clang-14 libclang-rt-14-dev)

# Only the tests use these: the formats' own encoders and decoders write the fixtures and decode
# them independently, exiftool and ImageMagick check metadata and orientation. A test whose tool
# is missing skips and says which.
TEST_PACKAGES=(webp libheif-examples libavif-bin libjxl-tools libraw-bin libimage-exiftool-perl imagemagick)
case "${1:-run}" in test | sanitize | tsan) PACKAGES+=("${TEST_PACKAGES[@]}") ;; esac

# The package's dependencies (dpkg-shlibdeps), control file and archive come from dpkg-dev.
DEB_PACKAGES=(dpkg-dev)
[ "${1:-run}" = deb ] && PACKAGES+=("${DEB_PACKAGES[@]}")

install_missing() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if ((${#missing[@]})); then
        local sudo=""
        [ "$(id -u)" -ne 0 ] && sudo=sudo
        echo "Installing: ${missing[*]}"
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

# build DIR [cmake options...] [-- targets...]
build() {
    local dir=$1
    shift
    local launcher=() options=() targets=()
    while (($#)) && [ "$1" != -- ]; do
        options+=("$1")
        shift
    done
    (($#)) && shift && targets=(--target "$@")
    # Several work trees of one clone share compiled objects where ccache is installed.
    if command -v ccache >/dev/null; then
        export CCACHE_BASEDIR=$PWD
        launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    fi
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${options[@]}" >/dev/null
    cmake --build "$dir" "${targets[@]}"
}

run_tests() {
    (cd "$1" && ctest --output-on-failure --timeout 900)
}

install_missing
case "${1:-run}" in
run)
    build build
    exec build/src/kivcolor
    ;;
test)
    build build
    run_tests build
    ;;
sanitize)
    build build-asan -DKIV_SANITIZE=address,undefined -DKIV_BUILD_BENCH=OFF
    run_tests build-asan
    ;;
tsan)
    build build-tsan -DKIV_SANITIZE=thread -DKIV_BUILD_BENCH=OFF
    run_tests build-tsan
    ;;
fuzz)
    seconds=${2:-60}
    build build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DKIV_BUILD_FUZZ=ON -DKIV_SANITIZE=address,undefined \
        -DKIV_BUILD_BENCH=OFF -DKIV_BUILD_UI=OFF
    corpus=build-fuzz/corpus
    # Leaks of the system's codec libraries are theirs, as in the tests.
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    rm -rf "$corpus" && mkdir -p "$corpus"
    build-fuzz/fuzz/make_fuzz_seeds "$corpus"
    # The picture loaders share S seconds: a third for JPEG, BMP, PNG and TIFF, a sixth for each
    # of the WebP, HEIF, JPEG XL and raw decoders.
    build-fuzz/fuzz/fuzz_load_picture -max_total_time=$((seconds / 3)) -rss_limit_mb=2048 -timeout=10 "$corpus/picture"
    for target in webp heif jxl raw; do
        build-fuzz/fuzz/fuzz_load_$target -max_total_time=$((seconds / 6)) -rss_limit_mb=2048 -timeout=10 \
            "$corpus/$target"
    done
    mkdir -p build-fuzz/corpus-kiv
    build-fuzz/fuzz/fuzz_correction_file -max_total_time=$((seconds / 2)) -rss_limit_mb=2048 -timeout=10 \
        build-fuzz/corpus-kiv
    ;;
deb)
    # A tree of its own, compiled with the hardening flags of Debian's own packages (stack
    # protector, fortified functions, read-only relocations bound at start); only what the
    # package holds is built, the tests are ./kiv.sh test's.
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
        LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
        build build-deb -DKIV_BUILD_BENCH=OFF -- kivcolor kivcolor-render kiv_man_pages
    packaging/build_deb.sh build-deb
    ;;
*)
    echo "usage: $0 run|test|sanitize|tsan|fuzz [seconds]|deb" >&2
    exit 2
    ;;
esac
