#!/usr/bin/env bash
# Tests the installed package: builds the project, installs it into a
# temporary prefix, checks the installed files, builds examples/installed
# against the installation twice (find_package and pkg-config), and runs
# both builds and the installed ormix tool on an installation served by the
# installed simulated protocol library; then builds the protocol library
# template (examples/protocol-template) against the installation and runs
# the installed `ormix probe` on it.
#
#   bash scripts/test-install.sh             Linux
#   bash scripts/test-install.sh --windows   Linux, then the mingw-w64 build under Wine
#
# Build directories: build-install and build-install-win, or the ones named
# by ORMIX_INSTALL_BUILD and ORMIX_INSTALL_BUILD_WIN (an existing build
# directory is built as it is configured, not reconfigured). Everything else
# lives in a temporary directory that is removed afterwards.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
windows=0
for arg in "$@"; do
    case "$arg" in
        --windows) windows=1 ;;
        *) echo "usage: test-install.sh [--windows]" >&2; exit 2 ;;
    esac
done

work="$(mktemp -d "${TMPDIR:-/tmp}/ormix-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
jobs="$(nproc 2>/dev/null || echo 2)"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)

fail() { echo "test-install: $*" >&2; exit 1; }

# Configures a fresh build directory (tests off: only what is installed is
# needed), builds it and installs it into `prefix`.
build_and_install() {
    local build=$1 prefix=$2; shift 2
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
              -DORMIX_TESTS=OFF "$@" >/dev/null
    fi
    cmake --build "$build" -j "$jobs" >/dev/null
    cmake --install "$build" --prefix "$prefix" >/dev/null
}

expect_files() {
    local prefix=$1; shift
    for file in "$@"; do
        [[ -f "$prefix/$file" ]] || fail "not installed: $file (under $prefix)"
    done
}

# The configuration an installation would hold: one channel, protocol 7
# served by the simulated library under `nomlib`, one LAD named LECTEUR1.
write_ini() {
    local file=$1 nomlib=$2
    mkdir -p "$(dirname "$file")"
    cat >"$file" <<EOF
[CONFIG]
PropagErrABMAT=0
NbCanaux=1
[Protocole7]
NomLib=$nomlib
[Canal1]
Tcanal=1
Index=1
Protocole=7
NbPAD=1
[Canal1.PAD1]
PAD=1
NbLAD=1
[Canal1.PAD1.LAD1]
LAD=1
NomLAD=LECTEUR1
EOF
}

# What a successful run of the client prints.
expect_client_output() {
    local output=$1 what=$2
    grep -q "^library version 03.45" <<<"$output" || fail "$what: no library version"
    grep -q "^protocol 7 version 03.00" <<<"$output" || fail "$what: no protocol version"
    grep -q "^Echange  *0x0000" <<<"$output" || fail "$what: the exchange failed"
}

# ------------------------------------------------------------------ Linux
echo "== Linux: build, install, build the example against the installation"
build="${ORMIX_INSTALL_BUILD:-$root/build-install}"
prefix="$work/prefix"
build_and_install "$build" "$prefix"
libdir="$(dirname "$(find "$prefix" -name libORMIXW64.so -print -quit)")"
[[ -n "$libdir" && "$libdir" != "." ]] || fail "libORMIXW64.so not installed"
expect_files "$prefix" include/ormix.h include/ormix_protocol.h bin/ormix \
    lib/corvalinden/ormix/ormixsim.so
# The library under its SONAME, which carries the major version, with the
# unversioned development link beside it.
[[ -L "$libdir/libORMIXW64.so" ]] || fail "libORMIXW64.so is no development link"
[[ -e "$libdir/libORMIXW64.so.3" ]] || fail "libORMIXW64.so.3 not installed"
soname="$(readelf -d "$libdir/libORMIXW64.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[[ "$soname" == libORMIXW64.so.3 ]] || fail "SONAME is '$soname', not libORMIXW64.so.3"
expect_files "$libdir" cmake/ORMIX/ORMIXConfig.cmake cmake/ORMIX/ORMIXConfigVersion.cmake \
    cmake/ORMIX/ORMIXTargets.cmake pkgconfig/ormix.pc

cmake -S "$root/examples/installed" -B "$work/example" "${generator[@]}" \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example" >/dev/null
cflags="$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags ormix)"
libs="$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --libs ormix)"
# shellcheck disable=SC2086  # the flags are words
cc -Wall -Wextra -Werror $cflags "$root/examples/installed/installed_client.c" $libs \
   -o "$work/client-pkgconfig"
# A protocol library author's header compiles as C99 on its own.
echo '#include <ormix_protocol.h>' | cc -std=c99 -Wall -Wextra -Werror -pedantic $cflags -x c -c - \
   -o "$work/protocol-header.o" || fail "ormix_protocol.h does not compile as C99"
# Programs linked against the installation need the versioned name.
for client in "$work/example/installed_client" "$work/client-pkgconfig"; do
    readelf -d "$client" | grep -q 'NEEDED.*\[libORMIXW64.so.3\]' ||
        fail "$client does not record libORMIXW64.so.3"
done

# The library looks for ormix.ini below ALLUSERSPROFILE and for protocol
# libraries below PROGRAMW6432, both in corvalinden/ormix/.
write_ini "$work/profile/corvalinden/ormix/ormix.ini" ormixsim.so
run_env=(env ALLUSERSPROFILE="$work/profile" PROGRAMW6432="$prefix/lib"
         HOMEDRIVE= HOMEPATH="$work/home" WINDIR=)
echo "== Linux: run the example (CMake build, pkg-config build) and the installed tool"
out="$("${run_env[@]}" "$work/example/installed_client" LECTEUR1)" || fail "client: $out"
expect_client_output "$out" "client (find_package)"
out="$("${run_env[@]}" LD_LIBRARY_PATH="$libdir" "$work/client-pkgconfig" LECTEUR1)" \
    || fail "client (pkg-config): $out"
expect_client_output "$out" "client (pkg-config)"
out="$("${run_env[@]}" "$prefix/bin/ormix" check)" || fail "ormix check: $out"
grep -q "^usable: 1 channel" <<<"$out" || fail "ormix check: $out"

echo "== Linux: build the protocol library template against the installation, probe it"
cmake -S "$root/examples/protocol-template" -B "$work/template" "${generator[@]}" \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/template" >/dev/null
out="$("$prefix/bin/ormix" probe "$work/template/protocol_template.so")" || fail "ormix probe: $out"
grep -q "^every rule passed" <<<"$out" || fail "ormix probe: $out"
cmake --install "$work/template" >/dev/null
expect_files "$prefix" lib/corvalinden/ormix/protocol_template.so

# ---------------------------------------------------------------- Windows
if [[ "$windows" == 1 ]]; then
    echo "== Windows: build, install, build the example against the installation"
    export WINEDEBUG=-all
    build="${ORMIX_INSTALL_BUILD_WIN:-$root/build-install-win}"
    prefix="$work/prefix-win"
    build_and_install "$build" "$prefix" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
    expect_files "$prefix" include/ormix.h include/ormix_protocol.h bin/ORMIXW64.dll lib/libORMIXW64.dll.a bin/ormix.exe \
        lib/corvalinden/ormix/ormixsim.dll lib/cmake/ORMIX/ORMIXConfig.cmake lib/pkgconfig/ormix.pc

    cmake -S "$root/examples/installed" -B "$work/example-win" "${generator[@]}" \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work/example-win" >/dev/null
    cflags="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags ormix)"
    libs="$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --libs ormix)"
    mkdir -p "$work/pkgconfig-win"
    cp "$prefix/bin/ORMIXW64.dll" "$work/pkgconfig-win/"
    # shellcheck disable=SC2086
    x86_64-w64-mingw32-gcc-posix -Wall -Wextra -Werror $cflags \
        "$root/examples/installed/installed_client.c" $libs -o "$work/pkgconfig-win/client.exe"

    write_ini "$work/profile-win/corvalinden/ormix/ormix.ini" ormixsim.dll
    wine="$(command -v wine || command -v wine64 || echo /usr/lib/wine/wine64)"
    # Wine's drive Z: is the root of the file system.
    windows_path() { local path="Z:$1"; printf '%s' "${path//\//\\}"; }
    "$wine" wineboot -i >/dev/null 2>&1 </dev/null || true
    profile_w="$(windows_path "$work/profile-win")"
    programs_w="$(windows_path "$prefix/lib")"
    # Wine sets ALLUSERSPROFILE and PROGRAMW6432 from its own registry, over
    # the values it inherits: they are set inside the Windows process tree.
    in_windows() {
        "$wine" cmd /c "set ALLUSERSPROFILE=$profile_w&& set PROGRAMW6432=$programs_w&& $*" </dev/null |
            tr -d '\r'
        return "${PIPESTATUS[0]}"
    }
    echo "== Windows: run the example (CMake build, pkg-config build) and the installed tool"
    out="$(in_windows "$(windows_path "$work/example-win/installed_client.exe")" LECTEUR1)" \
        || fail "client.exe: $out"
    expect_client_output "$out" "client.exe (find_package)"
    out="$(in_windows "$(windows_path "$work/pkgconfig-win/client.exe")" LECTEUR1)" \
        || fail "client.exe (pkg-config): $out"
    expect_client_output "$out" "client.exe (pkg-config)"
    out="$(in_windows "$(windows_path "$prefix/bin/ormix.exe")" check)" || fail "ormix.exe check: $out"
    grep -q "^usable: 1 channel" <<<"$out" || fail "ormix.exe check: $out"

    echo "== Windows: build the protocol library template against the installation, probe it"
    cmake -S "$root/examples/protocol-template" -B "$work/template-win" "${generator[@]}" \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work/template-win" >/dev/null
    out="$(in_windows "$(windows_path "$prefix/bin/ormix.exe")" probe \
           "$(windows_path "$work/template-win/protocol_template.dll")")" || fail "ormix.exe probe: $out"
    grep -q "^every rule passed" <<<"$out" || fail "ormix.exe probe: $out"
fi

echo "installed package: built and ran the example"
