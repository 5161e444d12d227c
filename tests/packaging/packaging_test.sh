#!/usr/bin/env bash
# What a host's developer gets from this build tree: its install, moved to another folder, and
# its Debian packages, extracted (never installed). In each, the programs find their libraries,
# and examples/ builds against the headers, the CMake package and the pkg-config files and plays
# on the WAV endpoint exactly the tone it pushed.
#
# packaging_test.sh BUILD_DIR SOURCE_DIR WAV_CHECK CMAKE CPACK CXX GENERATOR VERSION
set -euo pipefail
build=$1 source=$2 check=$3 cmake=$4 cpack=$5 cxx=$6 generator=$7 version=$8

work=$(mktemp -d "${TMPDIR:-/tmp}/quarn-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT
seconds=0.5
samples=24000  # the example's 48000 Hz for half a second
our_libraries=(libquarn.so.0 libkeel.so.0 libquarnplatform.so.0)

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# loads_from PROGRAM DIR: the dynamic loader takes every library of ours from DIR.
loads_from() {
    local program=$1 dir lib path
    dir=$(realpath "$2")
    local map
    map=$(ldd "$program") || fail "ldd $program"
    for lib in "${our_libraries[@]}"; do
        path=$(awk -v lib="$lib" '$1 == lib { print $3 }' <<<"$map")
        [ -n "$path" ] && [ -e "$path" ] || fail "$program does not find $lib: $map"
        [ "$(dirname "$(realpath "$path")")" = "$dir" ] || fail "$program loads $lib from $path, not $dir"
    done
}

# play_example PROGRAM NAME: plays the tone on the WAV endpoint and checks the file.
play_example() {
    local program=$1 wav="$work/$2.wav" out
    out=$(QUARN_ENDPOINT="wav:$wav" "$program" "$seconds") || fail "$program: $out"
    echo "$out"
    grep -q "pushed $samples samples" <<<"$out" || fail "$program pushed another length"
    "$check" "$wav" "$samples" || fail "$program played something else than its tone"
}

build_with_pkg_config() {
    local pkgconfig_dir=$1
    make -s -C "$work/examples" clean
    PKG_CONFIG_PATH=$pkgconfig_dir make -s -C "$work/examples" CXX="$cxx" CXXFLAGS="-O1 -Wall -Wextra -Werror"
}

echo "--- install, then move the prefix"
"$cmake" --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/moved"
prefix=$work/moved
help=$("$prefix/bin/quarn-play" --help) || fail "moved quarn-play --help: $help"
[ -n "$help" ] || fail "moved quarn-play --help printed nothing"
loads_from "$prefix/bin/quarn-play" "$prefix/lib"
# Each installed header stands alone on the installed tree, in the oldest language the package
# promises its hosts.
headers=$(cd "$prefix/include" && find . -name '*.h' | sort)
[ -n "$headers" ] || fail "no headers installed"
for header in $headers; do
    echo "#include \"${header#./}\"" |
        "$cxx" -x c++ -std=c++17 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
            -I"$prefix/include" - || fail "installed ${header#./} does not compile on its own"
done
cp -r "$source/examples" "$work/examples"

echo "--- examples/ with find_package"
"$cmake" -S "$work/examples" -B "$work/example-cmake" -G "$generator" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
"$cmake" --build "$work/example-cmake" >/dev/null
loads_from "$work/example-cmake/tone_host" "$prefix/lib"
play_example "$work/example-cmake/tone_host" find-package

echo "--- examples/ with pkg-config"
build_with_pkg_config "$prefix/lib/pkgconfig"
loads_from "$work/examples/tone_host" "$prefix/lib"
play_example "$work/examples/tone_host" pkg-config

echo "--- Debian packages"
(cd "$work" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >/dev/null)
runtime=$(echo "$work"/debs/quarn_"$version"_*.deb)
dev=$(echo "$work"/debs/quarn-dev_"$version"_*.deb)
[ -f "$runtime" ] && [ -f "$dev" ] || fail "cpack made $(ls "$work/debs")"
[ "$(dpkg-deb -f "$runtime" Package Version)" = $'Package: quarn\nVersion: '"$version" ] ||
    fail "runtime control: $(dpkg-deb -f "$runtime")"
[ "$(dpkg-deb -f "$dev" Depends)" = "quarn (= $version)" ] ||
    fail "quarn-dev does not depend on this quarn: $(dpkg-deb -f "$dev")"

files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sort; }
files "$runtime" >"$work/runtime.files"
files "$dev" >"$work/dev.files"
expect() {
    local list=$1
    shift
    for path in "$@"; do
        grep -qx "./usr/$path" "$work/$list.files" || fail "$list package lacks /usr/$path"
    done
}
expect runtime bin/quarn-play lib/libquarn.so.0 lib/libkeel.so.0 lib/libquarnplatform.so.0 \
    share/man/man1/quarn-play.1.gz share/doc/quarn/copyright share/doc/quarn/changelog.gz
expect dev share/doc/quarn-dev/copyright share/doc/quarn-dev/changelog.gz
expect dev include/rondo/quarn.h include/rondo/results.h include/zentra/config.h \
    include/zentra/frame.h include/keel/object.h include/keel/results.h \
    include/quarn_platform/endpoint.h lib/libquarn.so lib/libkeel.so lib/libquarnplatform.so \
    lib/cmake/Quarn/QuarnConfig.cmake lib/cmake/Quarn/QuarnConfigVersion.cmake \
    lib/cmake/Quarn/QuarnTargets.cmake lib/pkgconfig/quarn.pc lib/pkgconfig/quarn-keel.pc \
    lib/pkgconfig/quarn-platform.pc
! grep -v '^\./usr/' "$work/runtime.files" "$work/dev.files" || fail "files outside /usr"
! grep -E '/include/|\.so$|/cmake/|\.pc$' "$work/runtime.files" || fail "development files at run time"
! comm -12 "$work/runtime.files" "$work/dev.files" | grep . || fail "files in both packages"

echo "--- lintian"
command -v lintian >/dev/null || fail "no lintian (bash scripts/ensure-deps.sh lintian installs it)"
# Errors fail; the warnings left are explained in the README.
lintian --fail-on error --tag-display-limit 0 "$runtime" "$dev" || fail "lintian reports errors"

echo "--- extract the packages"
root=$work/root
dpkg-deb -x "$runtime" "$root"
dpkg-deb -x "$dev" "$root"
# The changelog has an entry for this version, and the manual page names it and reads without a
# warning.
for package in quarn quarn-dev; do
    gunzip -c "$root/usr/share/doc/$package/changelog.gz" >"$work/changelog"
    logged=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
    [ "$logged" = "$version" ] || fail "$package's changelog ends at $logged, not $version"
done
manual=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/quarn-play.1.gz" 2>&1 >/dev/null) ||
    fail "man quarn-play: $manual"
[ -z "$manual" ] || fail "man quarn-play warns: $manual"
gunzip -c "$root/usr/share/man/man1/quarn-play.1.gz" | grep -q "^\.TH QUARN-PLAY 1 .*\"Quarn $version\"" ||
    fail "the manual page does not name version $version"
# Every system library that the packaged programs and libraries link to is a dependency (the
# libraries those load in turn come with their own packages' dependencies).
depends=$(dpkg-deb -f "$runtime" Depends)
depended=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
for elf in "$root/usr/bin/quarn-play" "$root"/usr/lib/lib*.so.*.*; do
    needed=$(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
    ldd "$elf" | awk -v needed=" $needed" '$2 == "=>" && $3 ~ /^\// && index(needed, " " $1 " ") { print $3 }'
done | sort -u | while read -r path; do
    case "$(realpath "$path")" in "$(realpath "$root")"/*) continue ;; esac
    alternative=/usr${path#/usr}
    [ "$alternative" = "$path" ] && alternative=${path#/usr}
    owner=$({ dpkg -S "$path" || dpkg -S "$alternative"; } 2>/dev/null | head -1 | sed 's/[:,].*//')
    [ -n "$owner" ] || fail "no Debian package holds $path"
    grep -qxF "$owner" <<<"$depended" || fail "quarn needs $path of $owner: $depends"
done
loads_from "$root/usr/bin/quarn-play" "$root/usr/lib"
out=$(QUARN_ENDPOINT=null "$root/usr/bin/quarn-play" --seconds 0.2) || fail "extracted quarn-play: $out"

echo "--- examples/ against the extracted quarn-dev"
build_with_pkg_config "$root/usr/lib/pkgconfig"
loads_from "$work/examples/tone_host" "$root/usr/lib"
play_example "$work/examples/tone_host" extracted
echo "--- packaging: all passed"
