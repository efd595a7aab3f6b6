#!/bin/sh
# End-to-end check of zema-card-sim against a running pcscd with the vpcd
# reader driver: the card appears in the virtual reader with its ATR, answers
# SELECT and READ BINARY, counts wrong PINs down, and ending and restarting
# the process is seen as removal and insertion.
#
# The caller starts pcscd; this script starts nothing but zema-card-sim.
#   ZEMA_CARD_SIM  path of zema-card-sim   (default: build/bin/zema-card-sim)
#   SIM_PORT       vpcd port               (default: 35963)
#   SIM_READER     reader name             (default: "Virtual PCD 00 00")
set -eu

here=$(cd "$(dirname "$0")" && pwd)
SIM=${ZEMA_CARD_SIM:-$here/../../build/bin/zema-card-sim}
PORT=${SIM_PORT:-35963}
READER=${SIM_READER:-Virtual PCD 00 00}

if [ ! -x "$SIM" ]; then
    echo "sim_vpcd: no zema-card-sim at $SIM" >&2
    exit 2
fi

exec /usr/bin/python3 - "$SIM" "$PORT" "$READER" <<'PYTHON'
import subprocess, sys, tempfile, time, os
from smartcard.System import readers
from smartcard.scard import (SCardEstablishContext, SCardGetStatusChange, SCardReleaseContext,
                             SCARD_SCOPE_USER, SCARD_STATE_PRESENT, SCARD_STATE_UNAWARE)

sim, port, reader_name = sys.argv[1], sys.argv[2], sys.argv[3]
# How long a wait for a reader or a card may last (scripts/common.sh).
WAIT = float(os.environ.get("ZEMA_WAIT_SECONDS", "120"))
PORVID_Z3_ATR = "3B9F968031FE4500640100030231C073F7010000900083"
failures = []

def check(what, got, want):
    status = "ok" if got == want else "FAIL"
    print(f"{status:4} {what}: {got}" + ("" if got == want else f" (want {want})"))
    if got != want:
        failures.append(what)

def wait_reader(timeout=WAIT):
    end = time.time() + timeout
    while time.time() < end:
        for r in readers():
            if str(r) == reader_name:
                return r
        time.sleep(0.2)
    sys.exit(f"sim_vpcd: reader {reader_name!r} not found; is pcscd with vpcd running?")

def card_present(timeout, want):
    ok, ctx = SCardEstablishContext(SCARD_SCOPE_USER)
    try:
        end = time.time() + timeout
        while time.time() < end:
            rv, states = SCardGetStatusChange(ctx, 0, [(reader_name, SCARD_STATE_UNAWARE)])
            if rv == 0 and bool(states[0][1] & SCARD_STATE_PRESENT) == want:
                return True
            time.sleep(0.2)
        return False
    finally:
        SCardReleaseContext(ctx)

def start(trace):
    return subprocess.Popen([sim, "--card", "porvid-z3", "--port", port, "--trace", trace])

def stop(p):
    p.terminate()
    p.wait(timeout=WAIT)
    card_present(WAIT, False)  # pcscd shows the reader empty again

def send(conn, hexcmd):
    data, sw1, sw2 = conn.transmit(list(bytes.fromhex(hexcmd.replace(" ", ""))))
    return bytes(data).hex().upper(), f"{sw1:02X}{sw2:02X}"

reader = wait_reader()
trace = tempfile.NamedTemporaryFile(prefix="zema-sim-trace-", suffix=".txt", delete=False).name
proc = start(trace)
try:
    check("card inserted", card_present(WAIT, True), True)
    conn = reader.createConnection()
    conn.connect()
    check("ATR", bytes(conn.getATR()).hex().upper(), PORVID_Z3_ATR)
    check("SELECT MF", send(conn, "00A4000C 02 3F00")[1], "9000")
    check("SELECT 2F02", send(conn, "00A4020C 02 2F02")[1], "9000")
    data, sw = send(conn, "00B00000 00")
    check("READ BINARY 2F02 status", sw, "9000")
    check("READ BINARY 2F02 is the identification file", data[:4], "5A0A")
    wrong, right = "313131313131", "313233343536"
    check("VERIFY wrong PIN", send(conn, "00200000 06" + wrong)[1], "63C2")
    check("VERIFY wrong PIN", send(conn, "00200000 06" + wrong)[1], "63C1")
    check("VERIFY right PIN", send(conn, "00200000 06" + right)[1], "9000")
    check("VERIFY wrong PIN after reset of the counter", send(conn, "00200000 06" + wrong)[1], "63C2")
    check("VERIFY wrong PIN", send(conn, "00200000 06" + wrong)[1], "63C1")
    check("VERIFY wrong PIN", send(conn, "00200000 06" + wrong)[1], "63C0")
    check("VERIFY blocked PIN", send(conn, "00200000 06" + wrong)[1], "6983")
    check("VERIFY right PIN on a blocked PIN", send(conn, "00200000 06" + right)[1], "6983")
    check("RESET RETRY COUNTER with the PUK",
          send(conn, "002C0000 0E 3837363534333231" + right)[1], "9000")
    check("VERIFY right PIN after unblocking", send(conn, "00200000 06" + right)[1], "9000")
    conn.disconnect()

    stop(proc)
    check("card removed when the process ends", card_present(WAIT, False), True)
    proc = start(trace)
    check("card inserted again on restart", card_present(WAIT, True), True)
    conn = reader.createConnection()
    conn.connect()
    check("PIN state after reinsertion", send(conn, "00200000")[1], "63C3")
    conn.disconnect()
finally:
    if proc.poll() is None:
        stop(proc)

lines = open(trace).read().splitlines()
check("trace holds commands and responses", any(l.startswith("> 00A4000C023F00") for l in lines)
      and any(l.startswith("< ") for l in lines), True)
os.unlink(trace)
if failures:
    sys.exit(f"sim_vpcd: {len(failures)} check(s) failed")
print("sim_vpcd: all checks passed")
PYTHON
