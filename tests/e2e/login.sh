#!/usr/bin/env bash
# End-to-end checks of login and the PIN calls through real clients
# (pkcs11-tool and a small ctypes client of the vendor functions) on the
# libraries, through pcscd with the vpcd driver and zema-card-sim: login on
# every recognised kind (on the Vemo RSA card with device authentication and
# secure messaging after it), wrong PINs counting down in the token flags,
# the PIN blocked and unblocked with the PUK, the PIN change, the PIN
# initialised from its transport state, the card's random numbers, the
# card-information record, and device authentications that fail.
#   ZEMA_BUILD_DIR   build directory (default: build)
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
set -u
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/scripts/common.sh"
source "$ROOT/tests/e2e/lib/card.sh"
CREDENTIALS=$(dirname "$SIM")/zema-host-credentials
VENDOR="/usr/bin/python3 $ROOT/tests/e2e/p11vendor.py"
e2e_card_setup login "$CREDENTIALS"

tool() {  # tool KIND ARGS...: pkcs11-tool on the kind's library and the slot
    local kind=$1; shift
    pkcs11-tool --module "$(module_for "$kind")" --slot "$SLOT" "$@" 2>&1
}

user_flags() {  # the token's user PIN flags as pkcs11-tool names them
    tool "$1" --list-token-slots | grep -m1 'token flags' |
        grep -o -E 'user PIN count low|final user PIN try|user PIN locked|user PIN to be changed|PIN initialized' |
        paste -sd, -
}

# ---- Login on every recognised kind -------------------------------------------
settings
for kind in porvid-z3 porvid-z3-full porvid-z4 porvid-ecc porvid-ecc2 porvid-ecc13 keydir mavik-z3 mavik-z4 \
            rvx-z4 vemo-rsa vemo-ecc; do
    start_card "$kind"
    out=$(tool "$kind" --login --pin 123456 -O; echo "exit $?")
    check "$kind login and object list" "$(grep -c -E 'CKR_|error' <<<"$out"):$(tail -1 <<<"$out")" "0:exit 0" ||
        sed 's/^/     | /' <<<"$out"
    check "$kind private keys listed after login" "$(grep -c '^Private Key Object' <<<"$out" | sed 's/^[1-9][0-9]*$/some/')" some
    out=$(tool "$kind" --login --pin 123456 --generate-random 64 | wc -c)
    check "$kind random bytes after login" "$out" 64
    # After the logout's reset the card works on without a new detection.
    check "$kind login, logout, login" "$($VENDOR "$(module_for "$kind")" "$SLOT" cycle 123456 | paste -sd' ' -)" \
        "login 0x0 random 0x0 logout 0x0 random 0x0 login 0x0 random 0x0"
    if [ "$kind" == vemo-rsa ]; then
        # Two logins of pkcs11-tool, two of the cycle.
        check "$kind device authentication accepted" \
            "$(grep -A1 '^> 0082000080' "$trace" | grep -c '^< 9000$')" 4
        # One GET CHALLENGE after pkcs11-tool's second login, two after each
        # login of the cycle.
        check "$kind commands under secure messaging after login" "$(grep -c '^> 0C84' "$trace")" 5
        check "$kind commands in plain after logout" "$(grep -c '^> 0084000080' "$trace")" 2
    fi
    stop_card
done

# ---- Wrong PINs, the blocked PIN and the PUK ----------------------------------
for kind in porvid-z3 vemo-rsa; do
    start_card "$kind"
    check "$kind flags at first" "$(user_flags "$kind")" "PIN initialized"
    while read -r want flags; do
        check "$kind wrong PIN: $want" "$(tool "$kind" --login --pin 111111 -O | grep -o -m1 'CKR_[A-Z_]*')" "$want"
        check "$kind flags after it" "$(user_flags "$kind")" "$flags"
    done <<'STEPS'
CKR_PIN_INCORRECT user PIN count low,PIN initialized
CKR_PIN_INCORRECT final user PIN try,PIN initialized
CKR_PIN_LOCKED PIN initialized,user PIN locked,user PIN to be changed
STEPS
    check "$kind right PIN on the blocked PIN" "$(tool "$kind" --login --pin 123456 -O | grep -o -m1 'CKR_[A-Z_]*')" \
        CKR_PIN_LOCKED
    check "$kind unblock with a wrong PUK" "$($VENDOR "$(module_for "$kind")" "$SLOT" unblock 11111111 654321)" "rv 0xa0"
    check "$kind unblock with the PUK" "$($VENDOR "$(module_for "$kind")" "$SLOT" unblock 87654321 654321)" "rv 0x0"
    check "$kind flags after the unblock" "$(user_flags "$kind")" "PIN initialized"
    check "$kind login with the new PIN" "$(tool "$kind" --login --pin 654321 -O | grep -c CKR_)" 0
    stop_card
done

# ---- PIN change and the challenge-response unblock -----------------------------
for kind in porvid-z3 keydir rvx-z4 vemo-rsa; do
    start_card "$kind"
    check "$kind change with a wrong PIN" \
        "$(tool "$kind" --change-pin --pin 111111 --new-pin 654321 | grep -o -m1 'CKR_[A-Z_]*')" CKR_PIN_INCORRECT
    check "$kind flags after it" "$(user_flags "$kind")" "user PIN count low,PIN initialized"
    check "$kind change" "$(tool "$kind" --change-pin --pin 123456 --new-pin 654321 | grep -c 'successfully changed')" 1
    check "$kind flags after the change" "$(user_flags "$kind")" "PIN initialized"
    check "$kind old PIN" "$(tool "$kind" --login --pin 123456 -O | grep -o -m1 'CKR_[A-Z_]*')" CKR_PIN_INCORRECT
    check "$kind new PIN" "$(tool "$kind" --login --pin 654321 -O | grep -c CKR_)" 0
    # The key-directory card holds no challenge-response key.
    if [ "$kind" != keydir ]; then
        check "$kind unblock with the challenge-response key" \
            "$($VENDOR "$(module_for "$kind")" "$SLOT" unblock-cr 0123456789ABCDEFFEDCBA98765432100F1E2D3C4B5A6978 112233)" \
            "rv 0x0"
        check "$kind PIN after that unblock" "$(tool "$kind" --login --pin 112233 -O | grep -c CKR_)" 0
    fi
    stop_card
done

# ---- The PIN in its transport state --------------------------------------------
for kind in porvid-z3 porvid-ecc keydir rvx-z4 vemo-rsa vemo-ecc; do
    start_card "$kind" --transport
    check "$kind transport state" "$(user_flags "$kind")" "user PIN to be changed"
    check "$kind login before the initialisation" \
        "$(tool "$kind" --login --pin 123456 -O | grep -o -m1 'CKR_[A-Z_]*')" CKR_USER_PIN_NOT_INITIALIZED
    check "$kind init-pin" "$(tool "$kind" --init-pin --new-pin 246810 | grep -c 'successfully initialized')" 1
    check "$kind flags after it" "$(user_flags "$kind")" "PIN initialized"
    check "$kind login with the PIN" "$(tool "$kind" --login --pin 246810 -O | grep -c CKR_)" 0
    stop_card
done

# ---- Random numbers ----------------------------------------------------------------
start_card porvid-z3
for n in 1 128 300 4096; do
    : >"$trace"
    tool porvid-z3 --generate-random "$n" --output-file "$tmp/random" >/dev/null
    pieces=$(grep -c '^> 0084000080$' "$trace")
    check "random $n: GET CHALLENGE pieces of 128" "$pieces" $(((n + 127) / 128))
    card=$(grep -A1 '^> 0084000080$' "$trace" | grep '^< ' | sed 's/^< //; s/9000$//' | tr -d '\n' | cut -c1-$((2 * n)))
    check "random $n: the card's bytes" "$(xxd -p "$tmp/random" | tr -d '\n' | tr a-f A-F)" "$card"
done

# ---- The card-information record ----------------------------------------------------
out=$($VENDOR "$(module_for porvid-z3)" "$SLOT" info)
check "card info result" "$(grep '^rv' <<<"$out")" "rv 0x0"
check "card info module" "$(grep '^moduleName' <<<"$out")" "moduleName [p11zema3porvid64.dll            ]"
check "card info description" "$(grep '^description' <<<"$out" | tr -s ' ')" "description [ZEMA PKCS#11 Porvid 1.19.0.0 ]"
check "card info version" "$(grep '^version' <<<"$out" | tr -s ' ')" "version [1.19.0.0 ]"
check "card info answer-to-reset" "$(grep '^atr' <<<"$out")" "atr 003B9F968031FE4500640100030231C073F7010000900083"
check "card info flags and PIN states" "$(grep -E '^(vendorFlags|states)' <<<"$out" | paste -sd' ' -)" \
    "vendorFlags 0x0 states 1 3 3 0"
tool porvid-z3 --login --pin 111111 -O >/dev/null
check "card info user PIN state after a wrong PIN" "$($VENDOR "$(module_for porvid-z3)" "$SLOT" info | grep '^states')" \
    "states 1 2 3 0"
stop_card

# ---- Device authentication with other values, and failing ones ---------------------
flip() {  # flip VALUE-LINE BYTE: the .reg value with one byte changed
    /usr/bin/python3 -c 'import sys
name, data = sys.argv[1].split("=hex:")
b = bytearray.fromhex(data.replace(",", ""))
b[int(sys.argv[2])] ^= 1
print(name + "=hex:" + ",".join("%02x" % x for x in b))' "$1" "$2"
}
state_with_card_modulus() {  # a card state whose EF 4570 holds another modulus (hex)
    start_card vemo-rsa --state "$tmp/state"
    stop_card
    /usr/bin/python3 - "$tmp/state" "$1" <<'PY'
import sys
path, modulus = sys.argv[1:3]
lines = open(path).read().splitlines()
out, inside, done = [], False, False
for line in lines:
    if line.startswith("F "):
        inside = line.split()[3] == str(0x4570)
    elif inside and line.startswith("R ") and not done:
        line, done = "R " + modulus, True
    out.append(line)
open(path, "w").write("\n".join(out) + "\n")
PY
}
mapfile -t own < <("$CREDENTIALS" --label deployment | tr -d '\r')
mapfile -t untrusted < <("$CREDENTIALS" --issuer derived-rsa1024:not-the-root | tr -d '\r')
mapfile -t defaults < <("$CREDENTIALS" | tr -d '\r')
other_card=$(printf 'C1%.0s' $(seq 1 128))

settings "${own[@]}"
start_card vemo-rsa
check "device authentication with a deployment's own values" "$($VENDOR "$(module_for vemo-rsa)" "$SLOT" login 123456 |
    paste -sd' ' -)" "login 0x0 state 3 random 0x0"
stop_card

# (what, settings, card state) -> login fails, sessions public, commands go on in plain
while IFS='|' read -r what setting modulus want; do
    case "$setting" in
        untrusted) settings "${untrusted[@]}" ;;
        flipped) settings "$(flip "${defaults[1]}" 40)" ;;
        malformed) settings '"DeviceAuthHostKey"="not a key"' ;;
        *) settings ;;
    esac
    rm -f "$tmp/state"
    case "$modulus" in
        other) state_with_card_modulus "$(cut -c1-256 <<<"$other_card")" ;;
        long) state_with_card_modulus "00$(cut -c1-256 <<<"$other_card")" ;;
    esac
    if [ -f "$tmp/state" ]; then start_card vemo-rsa --state "$tmp/state"; else start_card vemo-rsa; fi
    check "$what" "$($VENDOR "$(module_for vemo-rsa)" "$SLOT" login 123456 | paste -sd' ' -)" "$want"
    check "$what: random bytes in plain" "$(tail -2 "$trace" | grep -c '^> 0084000080$')" 1
    check "$what: token information" "$(tool vemo-rsa --list-token-slots | grep -c 'token label')" 1
    stop_card
done <<'CASES'
certificate under another root|untrusted||login 0x30 state 2 random 0x0
certificate with a changed byte|flipped||login 0x30 state 2 random 0x0
card key of another card||other|login 0x30 state 2 random 0x0
card modulus of 129 bytes||long|login 0x30 state 2 random 0x0
malformed host key|malformed||login 0x5 state 2 random 0x0
CASES

e2e_summary
