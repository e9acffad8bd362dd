#!/usr/bin/env bash
# Tests what a site installs. Builds the library-only configuration (no
# tests, no GoogleTest, prefix /usr) and checks that it builds nothing that
# is not installed; installs it into a temporary prefix, checks the
# installed files, builds examples/installed against the installation twice
# (find_package and pkg-config), and runs both builds and the installed
# ormix tool on an installation served by the installed simulated protocol
# library; builds the protocol library template (examples/protocol-template)
# against the installation and runs the installed `ormix probe` on it.
# Then the packages: builds the Debian packages with cpack, checks them with
# lintian, their dependencies and versions, installs them with dpkg into a
# temporary root (dpkg --root: the machine itself is left alone), builds and
# runs the example against that root and runs `ormix check` on the example
# installation the tools package ships.
#
#   bash scripts/test-install.sh             Linux
#   bash scripts/test-install.sh --windows   Linux, then the mingw-w64 build under Wine,
#                                            and the Windows zip: unpacked, the example
#                                            built against it (GNU and MSVC import
#                                            libraries) and run, the DLL's version
#                                            resource read back
#
# Build directories: build-package and build-package-win (an existing build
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

# The one version, as ormix.h defines it ("3.45").
version="$(sed -n 's/^#define ORMIX_VERSION_\(MAJOR\|MINOR\) \([0-9]*\)$/\2/p' "$root/include/ormix.h" |
           paste -sd.)"
[[ "$version" =~ ^[0-9]+\.[0-9]+$ ]] || fail "no version in ormix.h"
major="${version%.*}" minor="${version#*.}"
# "03.45", as LireVersion gives it.
printf -v dotted '%02d.%02d' "$major" "$minor"

# Configures a fresh library-only build directory (tests off, and GoogleTest
# not even looked for), builds it and installs it into `prefix`; every file
# the build put in its bin directory must have been installed.
build_and_install() {
    local build=$1 prefix=$2; shift 2
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
        cmake -S "$root" -B "$build" "${generator[@]}" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release \
              -DORMIX_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
              -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
    fi
    cmake --build "$build" -j "$jobs" >/dev/null
    cmake --install "$build" --prefix "$prefix" >/dev/null
    local file
    for file in "$build"/bin/*; do
        grep -q "/$(basename "$file")\$" "$build/install_manifest.txt" ||
            fail "the library-only build built $(basename "$file"), which is not installed"
    done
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
    grep -q "^library version $dotted\$" <<<"$output" || fail "$what: no library version $dotted"
    grep -q "^protocol 7 version 03.00" <<<"$output" || fail "$what: no protocol version"
    grep -q "^Echange  *0x0000" <<<"$output" || fail "$what: the exchange failed"
}

# ------------------------------------------------------------------ Linux
echo "== Linux: build, install, build the example against the installation"
build="$root/build-package"
prefix="$work/prefix"
build_and_install "$build" "$prefix"
libdir="$(dirname "$(find "$prefix" -name libORMIXW64.so -print -quit)")"
[[ -n "$libdir" && "$libdir" != "." ]] || fail "libORMIXW64.so not installed"
expect_files "$prefix" include/ormix.h include/ormix_protocol.h include/ormix_protocol_ini.h bin/ormix \
    lib/corvalinden/ormix/ormixsim.so sbin/ormixd lib/systemd/system/ormixd.service \
    share/man/man8/ormixd.8.gz
# The service's unit names the installed service and passes systemd's own
# check (its manual page found in the prefix).
unit="$prefix/lib/systemd/system/ormixd.service"
grep -qx "ExecStart=$prefix/sbin/ormixd" "$unit" || fail "ormixd.service: $(grep ExecStart "$unit")"
if command -v systemd-analyze >/dev/null 2>&1; then
    out="$(MANPATH="$prefix/share/man" systemd-analyze verify "$unit" 2>&1)" ||
        fail "systemd-analyze verify ormixd.service: $out"
    [[ -z "$out" ]] || fail "systemd-analyze verify ormixd.service: $out"
else
    echo "skipped: systemd-analyze verify of ormixd.service (no systemd-analyze on this machine)"
fi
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
# A protocol library author's headers compile as C99 on their own.
for header in ormix_protocol.h ormix_protocol_ini.h; do
    echo "#include <$header>" | cc -std=c99 -Wall -Wextra -Werror -pedantic $cflags -x c -c - \
       -o "$work/protocol-header.o" || fail "$header does not compile as C99"
done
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
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$work/template/CMakeCache.txt" ||
    fail "the template is not built as Release by default"
cmake --install "$work/template" >/dev/null
expect_files "$prefix" lib/corvalinden/ormix/protocol_template.so
# Installed, the template serves protocol 7 and reads its own section of the
# installation file: a timeout of 0 there makes its ProInit fail.
write_ini "$work/profile-template/corvalinden/ormix/ormix.ini" protocol_template.so
template_env=(env ALLUSERSPROFILE="$work/profile-template" PROGRAMW6432="$prefix/lib"
              HOMEDRIVE= HOMEPATH="$work/home" WINDIR=)
out="$("${template_env[@]}" "$prefix/bin/ormix" check)" || fail "ormix check (template): $out"
grep -q "^usable: 1 channel" <<<"$out" || fail "ormix check (template): $out"
printf '[template7]\r\n TimeoutMs = "0"\r\n' >>"$work/profile-template/corvalinden/ormix/ormix.ini"
if out="$("${template_env[@]}" "$prefix/bin/ormix" check 2>&1)"; then
    fail "ormix check (template, TimeoutMs=0) passed: $out"
fi
grep -q "0x7002" <<<"$out" || fail "ormix check (template, TimeoutMs=0): $out"

# -------------------------------------------------------- Debian packages
echo "== Debian: build the packages, check them, install them into a temporary root"
linux_build="$build"
(cd "$linux_build" && rm -f ./*.deb && cpack -G DEB >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
runtime_deb="$linux_build/libormixw64-${major}_${version}_amd64.deb"
dev_deb="$linux_build/libormixw64-dev_${version}_amd64.deb"
tools_deb="$linux_build/ormix-tools_${version}_amd64.deb"
debs=("$runtime_deb" "$dev_deb" "$tools_deb")
for deb in "${debs[@]}"; do
    [[ -f "$deb" ]] || fail "no package $(basename "$deb")"
    [[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "$(basename "$deb"): not version $version"
done
# lintian reports errors and warnings (informational notes do not fail).
if ! lintian_out="$(lintian --fail-on error,warning "${debs[@]}" 2>&1)"; then
    grep -v "^running with root privileges" <<<"$lintian_out" >&2
    fail "lintian found faults in the packages"
fi
# Dependencies: the runtime's and the tools' come from their binaries, the
# development package needs exactly this runtime, and other packages can
# depend on the SONAME.
dpkg-deb -f "$runtime_deb" Depends | grep -q 'libc6 (>= ' || fail "runtime package: no libc6 dependency"
[[ "$(dpkg-deb -f "$dev_deb" Depends)" == "libormixw64-$major (= $version)" ]] ||
    fail "development package depends on '$(dpkg-deb -f "$dev_deb" Depends)'"
dpkg-deb -f "$tools_deb" Depends | grep -q 'libstdc++6' || fail "tools package: no libstdc++6 dependency"
dpkg-deb --ctrl-tarfile "$runtime_deb" | tar -xOf - ./shlibs |
    grep -qx "libORMIXW64 $major libormixw64-$major (>= $version)" || fail "runtime package: wrong shlibs"
# This machine can satisfy every dependency (a simulation: nothing is installed).
apt-get install -s "${debs[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "unmet dependencies"; }

# The temporary root holds only these packages: the dependencies on the
# system's libraries are the machine's own, hence --force-depends.
debroot="$work/debroot"
mkdir -p "$debroot/var/lib/dpkg/updates" "$debroot/var/lib/dpkg/info"
touch "$debroot/var/lib/dpkg/status"
dpkg_root=(dpkg --root="$debroot" --log=/dev/null --force-depends)
[[ "$(id -u)" -eq 0 ]] || dpkg_root+=(--force-not-root)
"${dpkg_root[@]}" -i "${debs[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
deblib="$debroot/usr/lib/$multiarch"
expect_files "$debroot" "usr/lib/$multiarch/libORMIXW64.so.$version" usr/include/ormix.h \
    usr/include/ormix_protocol.h usr/include/ormix_protocol_ini.h "usr/lib/$multiarch/cmake/ORMIX/ORMIXConfig.cmake" \
    "usr/lib/$multiarch/pkgconfig/ormix.pc" usr/share/ormix/mingw-w64.cmake usr/bin/ormix \
    usr/lib/corvalinden/ormix/ormixsim.so usr/share/doc/ormix-tools/examples/ormix.ini \
    usr/share/man/man1/ormix.1.gz usr/share/man/man3/ormix.3.gz usr/share/man/man5/ormix.ini.5.gz \
    usr/sbin/ormixd usr/share/man/man8/ormixd.8.gz lib/systemd/system/ormixd.service
grep -qx "ExecStart=/usr/sbin/ormixd" "$debroot/lib/systemd/system/ormixd.service" ||
    fail "package: ormixd.service does not start /usr/sbin/ormixd"
[[ "$(readlink "$deblib/libORMIXW64.so")" == libORMIXW64.so.$major ]] || fail "package: no development link"
# Every manual page carries the one version.
for page in "$debroot"/usr/share/man/man*/*.gz; do
    zcat "$page" | grep -q "^\.TH .*\"ORMIX $version\"" || fail "$(basename "$page"): not version $version"
done

echo "== Debian: build the example against the installed packages and run it, run ormix check"
cmake -S "$root/examples/installed" -B "$work/example-deb" "${generator[@]}" \
      -DCMAKE_PREFIX_PATH="$debroot/usr" >/dev/null
cmake --build "$work/example-deb" >/dev/null
# ormix.pc of the package names /usr plainly; the temporary root is its sysroot.
pc_env=(env PKG_CONFIG_LIBDIR="$deblib/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$debroot"
        PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1)
grep -qx 'prefix=/usr' "$deblib/pkgconfig/ormix.pc" || fail "ormix.pc: prefix is not /usr"
[[ "$("${pc_env[@]}" pkg-config --modversion ormix)" == "$version" ]] || fail "ormix.pc: not version $version"
# shellcheck disable=SC2046  # the flags are words
cc -Wall -Wextra -Werror $("${pc_env[@]}" pkg-config --cflags ormix) \
   "$root/examples/installed/installed_client.c" $("${pc_env[@]}" pkg-config --libs ormix) \
   -o "$work/client-deb-pkgconfig"
# The example installation of the tools package, as a site would copy it to
# /etc/corvalinden/ormix/ormix.ini.
mkdir -p "$work/site/corvalinden/ormix"
cp "$debroot/usr/share/doc/ormix-tools/examples/ormix.ini" "$work/site/corvalinden/ormix/ormix.ini"
site_env=(env ALLUSERSPROFILE="$work/site" PROGRAMW6432="$debroot/usr/lib" HOMEDRIVE=
          HOMEPATH="$work/home" WINDIR= LD_LIBRARY_PATH="$deblib")
for client in "$work/example-deb/installed_client" "$work/client-deb-pkgconfig"; do
    out="$("${site_env[@]}" "$client" LECTEUR1)" || fail "$client: $out"
    expect_client_output "$out" "$client (Debian packages)"
done
out="$("${site_env[@]}" "$debroot/usr/bin/ormix" check)" || fail "ormix check (Debian packages): $out"
grep -q "^usable: 1 channel" <<<"$out" || fail "ormix check (Debian packages): $out"
out="$("$debroot/usr/bin/ormix" --version)" || fail "ormix --version: $out"
[[ "$out" == "ormix $dotted" ]] || fail "ormix --version gives '$out', not $dotted"

# ---------------------------------------------------------------- Windows
if [[ "$windows" == 1 ]]; then
    echo "== Windows: build, install, build the example against the installation"
    export WINEDEBUG=-all
    build="$root/build-package-win"
    prefix="$work/prefix-win"
    build_and_install "$build" "$prefix" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
    expect_files "$prefix" include/ormix.h include/ormix_protocol.h include/ormix_protocol_ini.h bin/ORMIXW64.dll lib/libORMIXW64.dll.a bin/ormix.exe \
        bin/ormixd.exe lib/corvalinden/ormix/ormixsim.dll lib/cmake/ORMIX/ORMIXConfig.cmake lib/pkgconfig/ormix.pc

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
    cmake --install "$work/template-win" >/dev/null
    expect_files "$prefix" lib/corvalinden/ormix/protocol_template.dll

    # ------------------------------------------------------ the Windows zip
    echo "== Windows zip: build it, unpack it, read the DLL's version resource"
    (cd "$build" && rm -f ./*.zip && cpack -G ZIP >"$work/cpack-win.log" 2>&1) ||
        { cat "$work/cpack-win.log" >&2; fail "cpack -G ZIP failed"; }
    zipfile="$build/ORMIX-$version-win64.zip"
    [[ -f "$zipfile" ]] || fail "no $(basename "$zipfile")"
    unzip -q "$zipfile" -d "$work/unzipped"
    zip="$work/unzipped/ORMIX-$version-win64"
    expect_files "$zip" bin/ORMIXW64.dll bin/ormix.exe bin/ormixd.exe lib/libORMIXW64.dll.a lib/ORMIXW64.lib \
        lib/ORMIXW64.def include/ormix.h include/ormix_protocol.h include/ormix_protocol_ini.h lib/corvalinden/ormix/ormixsim.dll \
        lib/cmake/ORMIX/ORMIXConfig.cmake lib/pkgconfig/ormix.pc share/ormix/mingw-w64.cmake \
        README.md examples/ormix.ini examples/protocol-template/CMakeLists.txt \
        examples/protocol-template/protocol_template.c examples/protocol-template/protocol_template.def
    # The fixed part of the version resource: signature FEEF04BD, structure
    # version, then file and product versions as (major << 16 | minor), 0.
    x86_64-w64-mingw32-objcopy -O binary --only-section=.rsrc "$zip/bin/ORMIXW64.dll" "$work/rsrc.bin"
    fixed="$(od -An -v -tx1 "$work/rsrc.bin" | tr -d ' \n' | grep -o 'bd04effe.\{48\}' | head -1)"
    [[ -n "$fixed" ]] || fail "ORMIXW64.dll has no version resource"
    le32() { local h=$1; printf '%d' "0x${h:6:2}${h:4:2}${h:2:2}${h:0:2}"; }
    for field in file:16 product:32; do
        ms="$(le32 "${fixed:${field#*:}:8}")"
        got="$((ms >> 16)).$((ms & 0xffff))"
        [[ "$got" == "$version" ]] || fail "DLL ${field%:*} version $got, the library's is $version"
    done
    strings_out="$(x86_64-w64-mingw32-strings -el "$work/rsrc.bin")"
    for key in FileVersion ProductVersion; do
        grep -A1 -x "$key" <<<"$strings_out" | tail -1 | grep -qx "$version" ||
            fail "DLL's $key text is not $version"
    done
    grep -qx "ORMIX reader access manager" <<<"$strings_out" || fail "DLL has no description"

    echo "== Windows zip: build the example against it (GNU and MSVC import libraries), run it"
    cmake -S "$root/examples/installed" -B "$work/example-zip" "${generator[@]}" \
          -DCMAKE_TOOLCHAIN_FILE="$zip/share/ormix/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$zip" >/dev/null
    cmake --build "$work/example-zip" >/dev/null
    # The MSVC-style import library names the same ten functions of ORMIXW64.dll.
    mkdir -p "$work/msvc-lib"
    cp "$zip/bin/ORMIXW64.dll" "$work/msvc-lib/"
    x86_64-w64-mingw32-gcc-posix -Wall -Wextra -Werror -I"$zip/include" \
        "$root/examples/installed/installed_client.c" "$zip/lib/ORMIXW64.lib" -o "$work/msvc-lib/client.exe"
    # The example installation of the zip, as a site would copy it.
    mkdir -p "$work/site-win/corvalinden/ormix"
    cp "$zip/examples/ormix.ini" "$work/site-win/corvalinden/ormix/ormix.ini"
    profile_w="$(windows_path "$work/site-win")"
    programs_w="$(windows_path "$zip/lib")"
    for client in "$work/example-zip/installed_client.exe" "$work/msvc-lib/client.exe"; do
        out="$(in_windows "$(windows_path "$client")" LECTEUR1)" || fail "$client: $out"
        expect_client_output "$out" "$client (zip)"
    done
    out="$(in_windows "$(windows_path "$zip/bin/ormix.exe")" check)" || fail "ormix.exe check (zip): $out"
    grep -q "^usable: 1 channel" <<<"$out" || fail "ormix.exe check (zip): $out"
    out="$(in_windows "$(windows_path "$zip/bin/ormix.exe")" --version)" || fail "ormix.exe --version: $out"
    [[ "$out" == "ormix $dotted" ]] || fail "ormix.exe --version gives '$out', not $dotted"
fi

echo "installed package: built and ran the example"
