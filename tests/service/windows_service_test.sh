#!/usr/bin/env bash
# ormixd.exe as a Windows service, through the service control manager the
# Windows build runs under: registered with --install-service, started and
# stopped by the manager (sc), serving a client while it runs, removed with
# --uninstall-service.
#   windows_service_test.sh WINE ORMIXD_EXE CLIENT_EXE
set -euo pipefail
wine=$1 ormixd=$2 client=$3
name="ormixd-test-$$"
pipe="\\\\.\\pipe\\$name"
work="$(mktemp -d "${TMPDIR:-/tmp}/ormixd-service.XXXXXX")"
cleanup() {
    "$wine" "$ormixd" --uninstall-service --service-name "$name" >/dev/null 2>&1 </dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
printf '[CONFIG]\r\nNbCanaux=0\r\n' >"$work/ormix.ini"
ini="Z:${work//\//\\}\\ormix.ini"

# The state sc reports for the service: STOPPED, RUNNING, ...
state() { "$wine" sc query "$name" </dev/null 2>/dev/null | tr -d '\r' | sed -n 's/.*STATE *: *[0-9]* *//p'; }
# Waits (at most 30 s) for the state.
await() {
    local round
    for round in $(seq 300); do
        [[ "$(state)" == "$1" ]] && return 0
        sleep 0.1
    done
    fail "the service is $(state), not $1 ($2)"
}
# The code of an OuvrirSession of a client of the service.
open_code() {
    printf 'open APP GATE\n' | ORMIX_SERVICE="$pipe" "$wine" "$client" 2>/dev/null | tr -d '\r' |
        sed -n 2p | cut -d' ' -f1
}
unreachable=32777  # RC_NOT_INITIALISED

out="$("$wine" "$ormixd" --install-service --service-name "$name" --ini "$ini" --address "$pipe" \
       2>&1 </dev/null)" || fail "--install-service: $out"
# What the manager keeps of it (Wine's sc has no qc: its registry key).
config="$("$wine" reg query "HKLM\\System\\CurrentControlSet\\Services\\$name" </dev/null 2>&1 |
          tr -d '\r')"
grep -Eq "Start +REG_DWORD +0x2$" <<<"$config" || fail "not started with the system: $config"
grep -Fq -- "ormixd.exe\" --service --service-name \"$name\" --ini \"$ini\" --address \"$pipe\"" \
    <<<"$config" || fail "command line: $config"
# Registering the same name again is refused.
if "$wine" "$ormixd" --install-service --service-name "$name" </dev/null >/dev/null 2>&1; then
    fail "a second --install-service of $name succeeded"
fi

# A manager that starts afresh starts the services that start with the
# system: this one may be running already.
[[ "$(state)" == RUNNING ]] || "$wine" sc start "$name" </dev/null >/dev/null 2>&1 ||
    [[ "$(state)" == RUNNING ]] || fail "sc start failed"
await RUNNING started
code="$(open_code)"
[[ -n "$code" && "$code" != "$unreachable" ]] || fail "the running service did not answer: '$code'"

# The manager's stop is a stop request: the service ends cleanly (exit 0).
"$wine" sc stop "$name" </dev/null >/dev/null 2>&1 || fail "sc stop failed"
await STOPPED stopped
"$wine" sc query "$name" </dev/null | tr -d '\r' | grep -q "WIN32_EXIT_CODE *: *0 " ||
    fail "the service did not end cleanly: $("$wine" sc query "$name" </dev/null)"
[[ "$(open_code)" == "$unreachable" ]] || fail "a stopped service still answered"

out="$("$wine" "$ormixd" --uninstall-service --service-name "$name" 2>&1 </dev/null)" ||
    fail "--uninstall-service: $out"
if "$wine" sc query "$name" </dev/null >/dev/null 2>&1; then fail "the service is still registered"; fi
if "$wine" "$ormixd" --uninstall-service --service-name "$name" </dev/null >/dev/null 2>&1; then
    fail "removing a service that is not there succeeded"
fi
echo "windows service: registered, started, served, stopped, removed"
