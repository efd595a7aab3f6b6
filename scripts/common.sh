# Shared steps of the project's scripts: packages, builds, and pcscd with the
# vpcd virtual readers. Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${ZEMA_BUILD_DIR:-$ROOT/build}
BUILD32=${ZEMA_BUILD32_DIR:-$ROOT/build-i386}
JOBS=${JOBS:-$(nproc)}
PCSCD_STARTED=""
# How long a wait for pcscd, a reader or a card may last, in seconds: a
# bound that catches a hang, far above what an idle machine needs (about a
# second), so that a busy or slow machine passes too.
export ZEMA_WAIT_SECONDS=${ZEMA_WAIT_SECONDS:-120}

log() { printf '== %s\n' "$*"; }

# Installs what building, testing and the demo need (Debian 12, as root).
ensure_packages() {
    local pkgs=(cmake make g++ g++-multilib pkg-config libcrypto++-dev libpcsclite-dev
                libgtest-dev libgmock-dev libbenchmark-dev pcscd vsmartcard-vpcd pcsc-tools
                opensc python3-pykcs11 python3-pyscard python3-cryptography qemu-user
                openssl libengine-pkcs11-openssl gnutls-bin softhsm2 iproute2
                libcrypto++-dev:i386 libpcsclite-dev:i386 libpcsclite1:i386)
    local missing=()
    local p
    for p in "${pkgs[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "installing: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The x86-64 libraries, the simulator and the tests.
build_main() {
    log "building x86-64 libraries, simulator and tests in $BUILD"
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$BUILD" -j "$JOBS"
}

# The i386 libraries (modules only).
build_i386() {
    log "building i386 libraries in $BUILD32"
    cmake -S "$ROOT" -B "$BUILD32" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/i386.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMA_BUILD_TESTS=OFF -DZEMA_BUILD_SIM=OFF >/dev/null
    cmake --build "$BUILD32" -j "$JOBS"
}

# Waits until pcscd lists the two vpcd readers.
wait_for_readers() {
    local i
    for i in $(seq 1 $((ZEMA_WAIT_SECONDS * 5))); do
        if pcsc_scan -r 2>/dev/null | grep -q "Virtual PCD 00 01"; then return 0; fi
        sleep 0.2
    done
    echo "pcscd did not show the vpcd readers" >&2
    return 1
}

# Waits until a card in the named reader can be connected to ("present"),
# or until pcscd shows the reader empty ("absent": it notices a removal on
# its next poll of the driver). A connection that fails is no proof of an
# empty reader: pcscd may still show the card that was there.
wait_for_reader_state() {  # READER present|absent
    /usr/bin/python3 - "$1" "$2" <<'PY'
import os, sys, time
from smartcard.System import readers
from smartcard.scard import (SCardEstablishContext, SCardGetStatusChange, SCardReleaseContext,
                             SCARD_LEAVE_CARD, SCARD_SCOPE_USER, SCARD_STATE_EMPTY, SCARD_STATE_UNAWARE)
reader, want = sys.argv[1], sys.argv[2] == "present"

def present():
    r = [x for x in readers() if str(x) == reader][0]
    c = r.createConnection()
    c.connect(disposition=SCARD_LEAVE_CARD)  # leave the card powered
    c.disconnect()
    return True

def empty():
    _, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
    try:
        rv, states = SCardGetStatusChange(ctx, 0, [(reader, SCARD_STATE_UNAWARE)])
        return rv == 0 and bool(states[0][1] & SCARD_STATE_EMPTY)
    finally:
        SCardReleaseContext(ctx)

end = time.time() + float(os.environ.get("ZEMA_WAIT_SECONDS", "120"))
while time.time() < end:
    try:
        if (present() if want else empty()):
            sys.exit(0)
    except Exception:
        pass
    time.sleep(0.1)
sys.exit(("no card in " if want else "a card stays in ") + reader)
PY
}
wait_for_card() { wait_for_reader_state "$1" present; }
wait_for_no_card() { wait_for_reader_state "$1" absent; }

# Both vpcd readers empty as pcscd sees them: how every end-to-end script
# leaves them, so that none depends on how the one before it ended.
wait_for_readers_empty() {
    wait_for_no_card "Virtual PCD 00 00" && wait_for_no_card "Virtual PCD 00 01"
}

# Starts pcscd with the vpcd driver unless one runs already; remembers
# whether it started it, so that stop_pcscd leaves a running one alone.
start_pcscd() {
    if pidof pcscd >/dev/null; then
        log "pcscd already running"
    else
        log "starting pcscd"
        mkdir -p /run/pcscd
        # Files a pcscd that was killed left behind would stop a new one.
        rm -f /run/pcscd/pcscd.pid /run/pcscd/pcscd.comm
        pcscd --foreground >/tmp/zema-pcscd.log 2>&1 &
        PCSCD_STARTED=$!
    fi
    wait_for_readers
}

stop_pcscd() {
    if [ -n "$PCSCD_STARTED" ]; then
        log "stopping pcscd"
        kill "$PCSCD_STARTED" 2>/dev/null || true
        wait "$PCSCD_STARTED" 2>/dev/null || true
        PCSCD_STARTED=""
    fi
}

# One end-to-end script, where pcscd with vpcd is up, and the check that it
# left both readers empty, as pcscd sees them, for whatever runs next.
run_e2e_script() {  # SCRIPT
    local status=0
    ZEMA_CARD_SIM="$BUILD/bin/zema-card-sim" BUILD="$BUILD" BUILD32="$BUILD32" bash "$1" || status=1
    if ! wait_for_readers_empty; then
        echo "FAIL $(basename "$1") left a card in a reader"
        status=1
    fi
    return $status
}

# Runs a 32-bit program: natively where the kernel runs i386 programs,
# otherwise under qemu's user-mode emulation. The program is first run
# without arguments to see whether it can be executed at all.
run32() {
    local rc=0
    "$1" >/dev/null 2>&1 || rc=$?
    if [ "$rc" -eq 126 ]; then
        qemu-i386 -L / "$@"
    else
        "$@"
    fi
}

# End-to-end checks: each compares what a client got with what it should,
# says ok or FAIL, and counts; e2e_summary ends a script with the count and
# fails it when a check failed.
passed=0
failed=0
check() {  # check NAME GOT WANT
    if [ "$2" == "$3" ]; then
        passed=$((passed + 1)); echo "ok   $1"
    else
        failed=$((failed + 1)); echo "FAIL $1: got [$2], want [$3]"
        return 1
    fi
}
e2e_summary() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
