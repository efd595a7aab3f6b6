# Shared by the end-to-end scripts that put a simulated card in a vpcd reader
# and use the library of its edition. Source it after scripts/common.sh, then
# call e2e_card_setup.
#   ZEMA_CARD_SIM    path of zema-card-sim (default: in the build directory)
#   ZEMA_SIM_PORT    vpcd port (default: 35963)
#   ZEMA_SIM_READER  its reader (default: "Virtual PCD 00 00")
LIB=$BUILD/lib
SIM=${ZEMA_CARD_SIM:-$BUILD/bin/zema-card-sim}
PORT=${ZEMA_SIM_PORT:-35963}
READER=${ZEMA_SIM_READER:-Virtual PCD 00 00}
# With no reader named in the registry, the vpcd readers are slots 4096 and 4097.
case "$READER" in *"00 01") SLOT=4097 ;; *) SLOT=4096 ;; esac

# Stops the script (status 2) unless the simulator, the libraries and the
# script's own NEEDED files are there; then makes the scratch folder $tmp
# with the card's trace file $trace and a registry file without settings,
# and at exit takes the card out, waits until pcscd shows both readers empty
# and removes the folder.
e2e_card_setup() {  # e2e_card_setup SCRIPT-NAME [NEEDED...]
    local name=$1 needed
    shift
    for needed in "$SIM" "$LIB/p11zema3porvid64.so" "$@"; do
        if [ ! -e "$needed" ]; then
            echo "$name: $needed is missing" >&2
            exit 2
        fi
    done
    sim_pid=""
    tmp=$(mktemp -d)
    trace=$tmp/trace.txt
    export P11ZEMA_REGISTRY=$tmp/settings.reg
    settings
    trap 'stop_card; wait_for_readers_empty >/dev/null; rm -rf "$tmp"' EXIT
}

settings() {  # settings [REG VALUE LINES]: the registry file with these values
    { printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Halvordin\\PKCS11]\r\n'
      printf '%s\r\n' "$@"; } >"$P11ZEMA_REGISTRY"
}

start_card() {  # start_card KIND [SIMULATOR OPTIONS...]: the card in the reader, its trace afresh
    : >"$trace"
    "$SIM" --card "$@" --port "$PORT" --trace "$trace" >/dev/null 2>&1 &
    sim_pid=$!
    wait_for_card "$READER" >/dev/null
}

stop_card() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null
        sim_pid=""
        wait_for_no_card "$READER" >/dev/null
    fi
}

module_for() {  # module_for KIND: the x86-64 library of the kind's edition
    case "$1" in
        vemo-*) echo "$LIB/p11zema3vemo64.so" ;;
        rvx-*) echo "$LIB/p11zema4rvx64.so" ;;
        *) echo "$LIB/p11zema3porvid64.so" ;;
    esac
}
