#!/usr/bin/env bash
# Builds everything (Linux) and runs the demo client on a throw-away reader
# installation served by the simulated protocol library:
#
#   bash scripts/demo.sh
#
# The build goes to build-demo/ (or the directory in ORMIX_DEMO_BUILD). The
# installation lives in a temporary directory that is removed afterwards,
# unless ORMIX_DEMO_KEEP=1 asks to keep it for a look. Nothing outside these
# two directories is read or written.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORMIX_DEMO_BUILD:-$root/build-demo}"

# A newcomer's machine gets what the demo needs first.
bash "$root/scripts/install-deps.sh" demo

configure=(-S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORMIX_EXAMPLES=ON)
# Only a fresh build directory gets a generator; an existing one keeps its own.
if [[ ! -f "$build/CMakeCache.txt" ]] && command -v ninja >/dev/null 2>&1; then
    configure+=(-G Ninja)
fi
# The test suites need GoogleTest's sources; without them the rest is built.
if [[ ! -d /usr/src/googletest ]]; then
    configure+=(-DORMIX_TESTS=OFF)
fi

echo "== building into $build"
cmake "${configure[@]}" >/dev/null
jobs="$(nproc 2>/dev/null || echo 2)"
if ! cmake --build "$build" -j "$jobs"; then
    # Something else in the tree does not build; the demo may still run.
    echo "demo: the full build failed (see above); building only what the demo needs" >&2
    cmake --build "$build" -j "$jobs" --target ORMIXW64 ormix_sim demo
fi

demo="$build/bin/demo"
sim="$build/bin/ormixsim.so"
for file in "$demo" "$sim"; do
    [[ -f "$file" ]] || { echo "demo: $file was not built" >&2; exit 1; }
done

installation="$(mktemp -d "${TMPDIR:-/tmp}/ormix-demo.XXXXXX")"
if [[ "${ORMIX_DEMO_KEEP:-0}" == "1" ]]; then
    echo "== the installation stays in $installation"
else
    trap 'rm -rf "$installation"' EXIT
fi

# The manager finds its configuration below ALLUSERSPROFILE and its protocol
# libraries below PROGRAMW6432, both in corvalinden/ormix/.
profile="$installation/profile"
programs="$installation/programs"
mkdir -p "$profile/corvalinden/ormix" "$programs/corvalinden/ormix" "$installation/trace"
cp "$sim" "$programs/corvalinden/ormix/"

# Two channels of protocol 7, served by the simulated library. GATE1 (alias
# ENTRY) is the LAD both applications of the demo share. The simulated
# library echoes every command, except the one given an answer below.
cat >"$profile/corvalinden/ormix/ormix.ini" <<EOF
[CONFIG]
PropagErrABMAT=0
NbCanaux=2

[DIR]
DirExe=$installation/trace/

[TRACE]
FreqEnreg=0

[Protocole7]
NomLib=ormixsim.so

[Canal1]
Tcanal=2
Index=3
Tconnexion=1
Protocole=7
NbPAD=1
Caracteristiques=9600,8,N,1

[Canal1.PAD1]
PAD=1
NbLAD=2

[Canal1.PAD1.LAD1]
LAD=1
NomLAD=GATE1
NbAlias=1
NomAlias1=ENTRY

[Canal1.PAD1.LAD2]
LAD=2
NomLAD=GATE2

[Canal2]
Tcanal=3
Index=4
Tconnexion=1
Protocole=7
NbPAD=1

[Canal2.PAD1]
PAD=0
NbLAD=1

[Canal2.PAD1.LAD1]
LAD=5
NomLAD=DOOR

[SIM7]
; "ticket valid", then the status bytes 90 00
Answer.A0B00001=7469636B65742076616C6964 9000
LogFile=$installation/sim.log
EOF

echo "== running the demo on $installation"
echo
status=0
env ALLUSERSPROFILE="$profile" PROGRAMW6432="$programs" HOMEDRIVE= HOMEPATH="$installation/home" WINDIR= \
    "$demo" || status=$?

echo
echo "== calls the simulated protocol library received:"
if [[ -f "$installation/sim.log" ]]; then
    cut -d' ' -f1 "$installation/sim.log" | uniq -c | sed 's/^/   /'
fi
exit "$status"
