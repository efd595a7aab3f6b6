"""A small Cryptoki client for what pkcs11-tool does not call: the vendor
functions C_ResetPIN, C_ResetPINCR and C_GetCardInfo, and a login whose
session state and following card command are looked at in one process.

    p11vendor.py MODULE SLOT info
    p11vendor.py MODULE SLOT unblock PUK NEWPIN        (C_ResetPIN, type 1)
    p11vendor.py MODULE SLOT unblock-cr KEYHEX NEWPIN  (C_ResetPINCR)
    p11vendor.py MODULE SLOT login PIN                 (C_Login, then the state and C_GenerateRandom)
    p11vendor.py MODULE SLOT cycle PIN                 (C_Login, C_Logout and C_Login again, each
                                                        followed by C_GenerateRandom)

Prints one "name value" line per result; CK_RV values in hex.
"""
import ctypes
import sys

CK_ULONG = ctypes.c_ulong
CKF_SERIAL_SESSION, CKF_RW_SESSION, CKU_USER = 0x4, 0x2, 1


class CardInfo(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("moduleName", ctypes.c_char * 32), ("description", ctypes.c_char * 64),
                ("version", ctypes.c_char * 32), ("atr", ctypes.c_ubyte * 24), ("vendorFlags", ctypes.c_uint),
                ("userPinInitialized", ctypes.c_ubyte), ("userPinState", ctypes.c_ubyte),
                ("soPinState", ctypes.c_ubyte), ("minidriverApplication", ctypes.c_ubyte)]


class SessionInfo(ctypes.Structure):
    _fields_ = [("slotID", CK_ULONG), ("state", CK_ULONG), ("flags", CK_ULONG), ("ulDeviceError", CK_ULONG)]


def main(module, slot, command, *args):
    lib = ctypes.CDLL(module)
    check = lib.C_Initialize(None)
    if check != 0:
        sys.exit("C_Initialize: 0x%x" % check)
    session = CK_ULONG()
    rv = lib.C_OpenSession(CK_ULONG(int(slot)), CK_ULONG(CKF_SERIAL_SESSION | CKF_RW_SESSION), None, None,
                           ctypes.byref(session))
    if rv != 0:
        sys.exit("C_OpenSession: 0x%x" % rv)
    if command == "info":
        info = CardInfo()
        assert ctypes.sizeof(info) == 160
        print("rv 0x%x" % lib.C_GetCardInfo(session, ctypes.byref(info)))
        print("moduleName [%s]" % info.moduleName.decode())
        print("description [%s]" % info.description.decode())
        print("version [%s]" % info.version.decode())
        print("atr %s" % bytes(info.atr).hex().upper())
        print("vendorFlags 0x%x" % info.vendorFlags)
        print("states %d %d %d %d" % (info.userPinInitialized, info.userPinState, info.soPinState,
                                      info.minidriverApplication))
    elif command == "unblock":
        puk, pin = args[0].encode(), args[1].encode()
        print("rv 0x%x" % lib.C_ResetPIN(session, CK_ULONG(1), puk, CK_ULONG(len(puk)), pin, CK_ULONG(len(pin))))
    elif command == "unblock-cr":
        key, pin = bytes.fromhex(args[0]), args[1].encode()
        print("rv 0x%x" % lib.C_ResetPINCR(session, key, CK_ULONG(len(key)), pin, CK_ULONG(len(pin))))
    elif command == "login":
        pin = args[0].encode()
        print("login 0x%x" % lib.C_Login(session, CK_ULONG(CKU_USER), pin, CK_ULONG(len(pin))))
        state = SessionInfo()
        lib.C_GetSessionInfo(session, ctypes.byref(state))
        print("state %d" % state.state)
        random = (ctypes.c_ubyte * 16)()
        print("random 0x%x" % lib.C_GenerateRandom(session, random, CK_ULONG(16)))
    elif command == "cycle":
        pin = args[0].encode()
        random = (ctypes.c_ubyte * 200)()
        for name, call in (("login", lambda: lib.C_Login(session, CK_ULONG(CKU_USER), pin, CK_ULONG(len(pin)))),
                           ("logout", lambda: lib.C_Logout(session)),
                           ("login", lambda: lib.C_Login(session, CK_ULONG(CKU_USER), pin, CK_ULONG(len(pin))))):
            print("%s 0x%x" % (name, call()))
            print("random 0x%x" % lib.C_GenerateRandom(session, random, CK_ULONG(200)))
    else:
        sys.exit("unknown command " + command)
    lib.C_Finalize(None)


if __name__ == "__main__":
    main(*sys.argv[1:])
