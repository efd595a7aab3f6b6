#!/usr/bin/env bash
# End-to-end checks of the module as real clients load it: module information
# through pkcs11-tool and PyKCS11 for every edition, the slot list from the
# registry file and pcscd's vpcd readers, and the 32-bit libraries in a
# 32-bit client. Needs a running pcscd with the vpcd driver.
#   BUILD, BUILD32   build directories (default: build, build-i386)
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
LIB=$BUILD/lib
LIB32=$BUILD32/lib
tmp=$(mktemp -d)
trap 'wait_for_readers_empty >/dev/null; rm -rf "$tmp"' EXIT


registry() {  # registry FILE VALUES...
    local file=$1; shift
    { printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvordin\\PKCS11]\r\n'
      printf '%s\r\n' "$@"; } >"$file"
}

pykcs11() {  # pykcs11 MODULE EXPRESSION
    timeout "${ZEMA_WAIT_SECONDS:-120}" /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, PyKCS11
lib = PyKCS11.PyKCS11Lib()
lib.load(sys.argv[1])
info = lib.getInfo()
print(eval(sys.argv[2]))
PY
}

declare -A DESCRIPTION=(
    [p11zema3vemo]="ZEMA 3.0 PKCS#11 Vemo 1.19.0.0"
    [p11zema4rvx]="ZEMA 4.0 PKCS#11 RVX 1.19.0.0"
    [p11zema3porvid]="ZEMA PKCS#11 Porvid 1.19.0.0"
)

export P11ZEMA_REGISTRY=$tmp/none.reg
for base in p11zema3vemo p11zema4rvx p11zema3porvid; do
    out=$(pkcs11-tool --module "$LIB/${base}64.so" --show-info 2>&1)
    check "$base pkcs11-tool version" "$(grep -c '^Cryptoki version 2.20' <<<"$out")" 1
    check "$base pkcs11-tool manufacturer" "$(grep -c '^Manufacturer *NORDWALL CHIPWARE SOLUTION AG$' <<<"$out")" 1
    check "$base pkcs11-tool library" "$(grep -c "^Library *${DESCRIPTION[$base]} *(ver 2.2)" <<<"$out")" 1
    check "$base PyKCS11 info" \
        "$(pykcs11 "$LIB/${base}64.so" "(info.cryptokiVersion, info.manufacturerID.strip(), info.libraryDescription.strip(), info.libraryVersion)")" \
        "((2, 20), 'NORDWALL CHIPWARE SOLUTION AG', '${DESCRIPTION[$base]}', (2, 2))"
done

slots='lib.getSlotList()'
registry "$tmp/five.reg" '"Virtual PCD 00 00"=dword:00000005'
check "configured reader first, the other vpcd reader from 4096" \
    "$(P11ZEMA_REGISTRY=$tmp/five.reg pykcs11 "$LIB/p11zema3porvid64.so" "$slots")" "[5, 4096]"
registry "$tmp/white.reg" '"Virtual PCD 00 00"=dword:00000005' '"WhiteList"="true"'
check "white list keeps only the configured reader" \
    "$(P11ZEMA_REGISTRY=$tmp/white.reg pykcs11 "$LIB/p11zema3porvid64.so" "$slots")" "[5]"
registry "$tmp/threads.reg" '"Virtual PCD 00 00"=dword:00000005' '"Threading"="false"'
check "slot list without the monitor thread" \
    "$(P11ZEMA_REGISTRY=$tmp/threads.reg pykcs11 "$LIB/p11zema3porvid64.so" "$slots")" "[5, 4096]"

# Without a smart-card service (a socket nobody listens on): only the
# configured slots, answered rather than waiting for the service (a hang
# meets the bound of pykcs11 and answers nothing).
got=$(PCSCLITE_CSOCK_NAME=$tmp/no-pcscd.sock P11ZEMA_REGISTRY=$tmp/five.reg \
      pykcs11 "$LIB/p11zema3porvid64.so" "$slots")
check "no pcscd: configured slots only" "$got" "[5]"

# Unloading the module without C_Finalize while its monitor thread waits.
gcc -std=c99 -I"$ROOT" "$ROOT/tests/e2e/p11probe.c" -o "$tmp/p11probe" -ldl
registry "$tmp/monitor.reg" '"Threading"="true"'
out=$(P11ZEMA_REGISTRY=$tmp/monitor.reg timeout 300 "$tmp/p11probe" "$LIB/p11zema3porvid64.so" --unload-initialised 2>&1)
check "unload without C_Finalize stops the monitor cleanly" "$?:$(tail -1 <<<"$out")" "0:unloaded"

# The i386 libraries in a 32-bit client.
if [ -d "$LIB32" ]; then
    gcc -std=c99 -m32 -I"$ROOT" "$ROOT/tests/e2e/p11probe.c" -o "$tmp/p11probe32" -ldl
    for base in p11zema3vemo p11zema4rvx p11zema3porvid; do
        out=$(P11ZEMA_REGISTRY=$tmp/five.reg run32 "$tmp/p11probe32" "$LIB32/$base.so" 2>&1)
        check "$base i386 library" "$(grep -c "^library \"${DESCRIPTION[$base]}" <<<"$out")" 1
        check "$base i386 slot list" "$(grep '^slots' <<<"$out")" "slots 5 4096"
    done
else
    failed=$((failed + 1)); echo "FAIL no i386 build in $BUILD32"
fi

e2e_summary
