/*
 * pkcs11.h - Cryptoki 2.20 interface of the ZEMA token module.
 *
 * This header is self-contained: it declares every Cryptoki type, constant
 * and entry point the module implements, plus the ZEMA vendor extensions.
 * It compiles as C (C99 or later) and C++ (C++17), and only pulls in
 * <stddef.h>.
 *
 * ABI notes:
 *   - Linux / other Unix: CK_ULONG is 'unsigned long', natural alignment.
 *   - Windows (_WIN32): every structure is packed to 1 byte, calls use
 *     __cdecl.  'unsigned long' is 32-bit there anyway.
 *
 * Define ZEMA_BUILDING_MODULE while compiling the module itself so the
 * entry points are exported from the shared library / DLL.
 */
#ifndef ZEMA_CRYPTOKI_PKCS11_H
#define ZEMA_CRYPTOKI_PKCS11_H

#include <stddef.h>

/* ------------------------------------------------------------------------ */
/* Platform glue                                                             */
/* ------------------------------------------------------------------------ */

#if defined(_WIN32)
#  define CK_CALL_SPEC __cdecl
#  if defined(ZEMA_BUILDING_MODULE)
/* Under Windows, this marks each C_ entry point for export from the DLL while the module itself is
   compiled. An application that includes the header gets an empty CK_EXPORT_SPEC instead, so the
   same prototypes serve both sides. */
#    define CK_EXPORT_SPEC __declspec(dllexport)
#  else
#    define CK_EXPORT_SPEC
#  endif
#else
#  define CK_CALL_SPEC
#  if defined(ZEMA_BUILDING_MODULE) && defined(__GNUC__)
/* With GCC-compatible compilers this gives each C_ symbol default visibility. The entry points
   then stay in the shared object's dynamic symbol table even when the rest of the module is built
   with hidden visibility. Without ZEMA_BUILDING_MODULE, or with another compiler, the attribute is
   dropped. */
#    define CK_EXPORT_SPEC __attribute__((visibility("default")))
#  else
#    define CK_EXPORT_SPEC
#  endif
#endif

/* Spelled as a macro so typedefs read as `typedef CK_BYTE CK_PTR CK_BYTE_PTR;`, which expands to
   `typedef CK_BYTE * CK_BYTE_PTR;`. Every pointer typedef and both function-pointer macros below
   depend on it. */
#define CK_PTR *
/* Puts the export marker before the return type and the calling convention between the return type
   and the name. On Windows inside the module, CK_DECLARE_FUNCTION(CK_RV, C_Logout) followed by its
   parameter list becomes `__declspec(dllexport) CK_RV __cdecl C_Logout(...)`. The caller writes
   the parenthesised parameters after the macro. */
#define CK_DECLARE_FUNCTION(returnType, name) \
    CK_EXPORT_SPEC returnType CK_CALL_SPEC name
/* Builds the declarator of a pointer to function: CK_DECLARE_FUNCTION_POINTER(CK_RV, CK_C_Sign)
   becomes `CK_RV (__cdecl * CK_C_Sign)` on Windows, and the appended parameter list completes it.
   The inner parentheses are required; without them the `*` would bind to the return type and
   declare a function returning a pointer. */
#define CK_DECLARE_FUNCTION_POINTER(returnType, name) \
    returnType (CK_CALL_SPEC CK_PTR name)
/* Has the same expansion as CK_DECLARE_FUNCTION_POINTER under a separate name, used for functions
   the application hands to the module, such as the notification and mutex callbacks. Both carry
   the calling convention, so a callback compiled by the application matches the way the module
   calls it. */
#define CK_CALLBACK_FUNCTION(returnType, name) \
    returnType (CK_CALL_SPEC CK_PTR name)

#ifndef NULL_PTR
/* Defined here only if nothing included earlier supplied it. A plain 0 converts to a null value of
   any pointer type in both C and C++, so NULL_PTR can be passed for any pointer parameter declared
   below. */
#  define NULL_PTR 0
#endif

#if defined(_WIN32)
#  pragma pack(push, 1)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version implemented by this module. */
#define CRYPTOKI_VERSION_MAJOR 2
/* Together with CRYPTOKI_VERSION_MAJOR this fits into a CK_VERSION: major 2 and minor 20 give the
   two bytes {2, 20}. */
#define CRYPTOKI_VERSION_MINOR 20
/* The amendment number has no field in CK_VERSION, which holds only major and minor bytes, so it
   cannot be reported through CK_INFO or through the function list's version. */
#define CRYPTOKI_VERSION_AMENDMENT 3

/* ------------------------------------------------------------------------ */
/* Base types                                                                */
/* ------------------------------------------------------------------------ */

typedef unsigned char     CK_BYTE;
/* CK_CHAR, CK_UTF8CHAR and CK_BBOOL are all the same one-byte type, so the compiler does not tell
   them apart. The separate names only say how the bytes are meant to be read. */
typedef CK_BYTE           CK_CHAR;
typedef CK_BYTE           CK_UTF8CHAR;
typedef CK_BYTE           CK_BBOOL;
/* The width of CK_ULONG follows the platform's unsigned long: 8 bytes on 64-bit Linux and 4 bytes
   on Windows in both 32- and 64-bit builds. Every field, handle and flag word built on it changes
   width between those platforms; for example, a value above 4294967295 cannot be represented in a
   Windows build. */
typedef unsigned long int CK_ULONG;
typedef long int          CK_LONG;
/* Flag words are plain CK_ULONGs combined with bitwise OR and tested with bitwise AND, for example
   (slotInfo.flags & CKF_TOKEN_PRESENT) != 0. */
typedef CK_ULONG          CK_FLAGS;

#ifndef FALSE
/* FALSE and TRUE are defined only if no earlier header did, so existing definitions win. When this
   header does define them, TRUE is (!0), which evaluates to the int 1, the same value as CK_TRUE. */
#  define FALSE 0
#endif
#ifndef TRUE
#  define TRUE (!FALSE)
#endif
/* CK_FALSE and CK_TRUE are the byte values stored in a CK_BBOOL field or attribute. They are
   defined unconditionally and do not depend on whichever TRUE and FALSE are in scope. */
#define CK_FALSE 0
#define CK_TRUE  1

/* All bits set in a CK_ULONG: 0xFFFFFFFFFFFFFFFF where unsigned long is 64-bit, and 0xFFFFFFFF on
   Windows. Being the largest representable value, it stands apart from ordinary counts and sizes. */
#define CK_UNAVAILABLE_INFORMATION (~0UL)
/* Shares the value 0 with CK_INVALID_HANDLE but belongs to a different kind of field, so a zero
   has to be read according to which field it came from. */
#define CK_EFFECTIVELY_INFINITE    0UL
/* Zero is reserved as the no-handle value for session and object handles, so it can serve as the
   initial value of a CK_SESSION_HANDLE or CK_OBJECT_HANDLE variable before a call fills it. */
#define CK_INVALID_HANDLE          0UL

/* Each *_PTR typedef is a plain pointer to the named type. The entry-point parameter lists below
   are written entirely in these names. */
typedef CK_BYTE     CK_PTR CK_BYTE_PTR;
typedef CK_CHAR     CK_PTR CK_CHAR_PTR;
typedef CK_UTF8CHAR CK_PTR CK_UTF8CHAR_PTR;
typedef CK_BBOOL    CK_PTR CK_BBOOL_PTR;
typedef CK_ULONG    CK_PTR CK_ULONG_PTR;
typedef CK_LONG     CK_PTR CK_LONG_PTR;
typedef CK_FLAGS    CK_PTR CK_FLAGS_PTR;
typedef void        CK_PTR CK_VOID_PTR;
/* A pointer to a void pointer, the type taken by the CreateMutex callback, which stores the
   address of a newly created mutex through it. */
typedef CK_VOID_PTR CK_PTR CK_VOID_PTR_PTR;

/* Two single bytes with no padding on any platform. A version such as 2.20 is stored as major 2
   and minor 20, not as a fraction. */
typedef struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
} CK_VERSION;
typedef CK_VERSION CK_PTR CK_VERSION_PTR;

/* Its size differs per platform. Packed on Windows, the struct is 2 + 32 + 4 + 32 + 2 = 72 bytes.
   On 64-bit Linux, flags is aligned to offset 40 and the end is padded to a multiple of 8, giving
   88 bytes. An application therefore has to use a build of this header that matches the module's
   platform. */
typedef struct CK_INFO {
    CK_VERSION  cryptokiVersion;
    /* These are fixed-length byte arrays with no space set aside for a terminator. They must be
       copied and compared by their declared length, not handled as C strings. */
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS    flags;
    CK_UTF8CHAR libraryDescription[32];
    CK_VERSION  libraryVersion;
} CK_INFO;
typedef CK_INFO CK_PTR CK_INFO_PTR;

/* The event codes passed to a CK_NOTIFY callback: CKN_SURRENDER is 0 and CKN_OTP_CHANGED is 1. */
typedef CK_ULONG CK_NOTIFICATION;
#define CKN_SURRENDER   0UL
#define CKN_OTP_CHANGED 1UL

/* Slot identifiers are plain CK_ULONG numbers reported by the module and passed back to it; the
   header places no restriction on their range. */
typedef CK_ULONG CK_SLOT_ID;
typedef CK_SLOT_ID CK_PTR CK_SLOT_ID_PTR;

/* slotDescription is 64 bytes and manufacturerID 32, both without terminators. The two CK_VERSION
   fields come last, after the flags word, whose width depends on the platform. */
typedef struct CK_SLOT_INFO {
    CK_UTF8CHAR slotDescription[64];
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS    flags;
    CK_VERSION  hardwareVersion;
    CK_VERSION  firmwareVersion;
} CK_SLOT_INFO;
typedef CK_SLOT_INFO CK_PTR CK_SLOT_INFO_PTR;

/* Slot flags */
#define CKF_TOKEN_PRESENT    0x00000001UL
/* Slot flags are single bits: a removable hardware slot with a token inserted reports 0x1 | 0x2 |
   0x4 = 0x7. */
#define CKF_REMOVABLE_DEVICE 0x00000002UL
#define CKF_HW_SLOT          0x00000004UL

/* The largest of the info structs. Its byte arrays (label 32, manufacturerID 32, model 16,
   serialNumber 16, utcTime 16) carry no terminators. Its flags word and ten counters are
   CK_ULONGs, so, as with CK_INFO, the layout differs between Windows and 64-bit Linux. */
typedef struct CK_TOKEN_INFO {
    CK_UTF8CHAR label[32];
    CK_UTF8CHAR manufacturerID[32];
    CK_UTF8CHAR model[16];
    CK_CHAR     serialNumber[16];
    CK_FLAGS    flags;
    /* The session counts and memory figures are where the interface's sentinels
       CK_UNAVAILABLE_INFORMATION and CK_EFFECTIVELY_INFINITE belong. Check a field against both
       before doing arithmetic such as ulMaxSessionCount - ulSessionCount. */
    CK_ULONG    ulMaxSessionCount;
    CK_ULONG    ulSessionCount;
    CK_ULONG    ulMaxRwSessionCount;
    CK_ULONG    ulRwSessionCount;
    CK_ULONG    ulMaxPinLen;
    CK_ULONG    ulMinPinLen;
    CK_ULONG    ulTotalPublicMemory;
    CK_ULONG    ulFreePublicMemory;
    CK_ULONG    ulTotalPrivateMemory;
    CK_ULONG    ulFreePrivateMemory;
    /* Hardware and firmware versions use the same two-byte major/minor form as the version in
       CK_INFO. */
    CK_VERSION  hardwareVersion;
    CK_VERSION  firmwareVersion;
    /* Sixteen characters with no terminator; like serialNumber, it is a CK_CHAR array rather than
       CK_UTF8CHAR. */
    CK_CHAR     utcTime[16];
} CK_TOKEN_INFO;
typedef CK_TOKEN_INFO CK_PTR CK_TOKEN_INFO_PTR;

/* Token flags */
#define CKF_RNG                           0x00000001UL
/* Token flags are independent bits and combine with OR: a token that is initialized and requires
   login carries 0x00000400 | 0x00000004 = 0x00000404. */
#define CKF_WRITE_PROTECTED               0x00000002UL
#define CKF_LOGIN_REQUIRED                0x00000004UL
#define CKF_USER_PIN_INITIALIZED          0x00000008UL
#define CKF_RESTORE_KEY_NOT_NEEDED        0x00000020UL
#define CKF_CLOCK_ON_TOKEN                0x00000040UL
#define CKF_PROTECTED_AUTHENTICATION_PATH 0x00000100UL
#define CKF_DUAL_CRYPTO_OPERATIONS        0x00000200UL
#define CKF_TOKEN_INITIALIZED             0x00000400UL
#define CKF_SECONDARY_AUTHENTICATION      0x00000800UL
/* The four user-PIN status bits occupy 0x00010000 to 0x00080000. Each SO-PIN bit below is the
   matching user bit shifted left by four, so CKF_USER_PIN_LOCKED, 0x00040000, corresponds to
   CKF_SO_PIN_LOCKED, 0x00400000. */
#define CKF_USER_PIN_COUNT_LOW            0x00010000UL
#define CKF_USER_PIN_FINAL_TRY            0x00020000UL
#define CKF_USER_PIN_LOCKED               0x00040000UL
#define CKF_USER_PIN_TO_BE_CHANGED        0x00080000UL
#define CKF_SO_PIN_COUNT_LOW              0x00100000UL
#define CKF_SO_PIN_FINAL_TRY              0x00200000UL
#define CKF_SO_PIN_LOCKED                 0x00400000UL
#define CKF_SO_PIN_TO_BE_CHANGED          0x00800000UL

/* Session handles have the CK_ULONG width: 32 bits on Windows and 64 bits on 64-bit Linux. The
   value 0 is kept free as CK_INVALID_HANDLE. */
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_SESSION_HANDLE CK_PTR CK_SESSION_HANDLE_PTR;

typedef CK_ULONG CK_USER_TYPE;
/* The user types passed to C_Login: 0 is the security officer, 1 the normal user and 2 a
   context-specific login. */
#define CKU_SO               0UL
#define CKU_USER             1UL
#define CKU_CONTEXT_SPECIFIC 2UL

typedef CK_ULONG CK_STATE;
/* Session states are the consecutive values 0 to 4, not bit flags, so they are compared with ==
   rather than masked. The two read-only states are 0 and 1; the read/write states are 2 to 4. */
#define CKS_RO_PUBLIC_SESSION 0UL
#define CKS_RO_USER_FUNCTIONS 1UL
#define CKS_RW_PUBLIC_SESSION 2UL
#define CKS_RW_USER_FUNCTIONS 3UL
#define CKS_RW_SO_FUNCTIONS   4UL

/* Returned by C_GetSessionInfo. All four fields are CK_ULONG-sized, so the struct is 32 bytes with
   no padding on 64-bit Linux and 16 bytes on Windows. */
typedef struct CK_SESSION_INFO {
    CK_SLOT_ID slotID;
    CK_STATE   state;
    CK_FLAGS   flags;
    CK_ULONG   ulDeviceError;
} CK_SESSION_INFO;
typedef CK_SESSION_INFO CK_PTR CK_SESSION_INFO_PTR;

/* Session flags */
#define CKF_RW_SESSION     0x00000002UL
/* The flags passed to C_OpenSession combine with OR: a read/write serial session passes 0x2 | 0x4
   = 0x6. */
#define CKF_SERIAL_SESSION 0x00000004UL

/* Object handles, like session handles, are CK_ULONGs issued by the module, with 0 kept free as
   CK_INVALID_HANDLE. */
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_OBJECT_HANDLE CK_PTR CK_OBJECT_HANDLE_PTR;

/* ------------------------------------------------------------------------ */
/* Object classes, key / certificate / hardware feature types                */
/* ------------------------------------------------------------------------ */

typedef CK_ULONG CK_OBJECT_CLASS;
/* Class values are small consecutive numbers from 0 to 8, read from the CKA_CLASS attribute.
   CKO_DATA is 0, so a zero class is a real class, not an unset marker. */
typedef CK_OBJECT_CLASS CK_PTR CK_OBJECT_CLASS_PTR;

#define CKO_DATA              0x00000000UL
#define CKO_CERTIFICATE       0x00000001UL
#define CKO_PUBLIC_KEY        0x00000002UL
#define CKO_PRIVATE_KEY       0x00000003UL
#define CKO_SECRET_KEY        0x00000004UL
#define CKO_HW_FEATURE        0x00000005UL
#define CKO_DOMAIN_PARAMETERS 0x00000006UL
#define CKO_MECHANISM         0x00000007UL
#define CKO_OTP_KEY           0x00000008UL
/* Bit 31 marks the vendor range, here and in every other *_VENDOR_DEFINED value below. Values from
   0x80000000 upward lie outside the standard assignments, and a vendor value can be formed as
   CKO_VENDOR_DEFINED | n. */
#define CKO_VENDOR_DEFINED    0x80000000UL

typedef CK_ULONG CK_HW_FEATURE_TYPE;
/* Subtype values for the CKA_HW_FEATURE_TYPE attribute of objects whose class is CKO_HW_FEATURE. */
#define CKH_MONOTONIC_COUNTER 0x00000001UL
#define CKH_CLOCK             0x00000002UL
#define CKH_USER_INTERFACE    0x00000003UL
#define CKH_VENDOR_DEFINED    0x80000000UL

typedef CK_ULONG CK_KEY_TYPE;
/* CKK_RSA is 0, so a key type of zero names RSA and cannot act as an unset marker. */
#define CKK_RSA            0x00000000UL
#define CKK_DSA            0x00000001UL
#define CKK_DH             0x00000002UL
#define CKK_ECDSA          0x00000003UL
/* CKK_ECDSA and CKK_EC are two names for the value 3, as CKK_CAST5 and CKK_CAST128 are for 0x18.
   Only one name of each pair can be a case label in the same switch, because C and C++ reject
   duplicate case values. */
#define CKK_EC             0x00000003UL
#define CKK_X9_42_DH       0x00000004UL
#define CKK_KEA            0x00000005UL
#define CKK_GENERIC_SECRET 0x00000010UL
#define CKK_RC2            0x00000011UL
#define CKK_RC4            0x00000012UL
#define CKK_DES            0x00000013UL
#define CKK_DES2           0x00000014UL
#define CKK_DES3           0x00000015UL
#define CKK_CAST           0x00000016UL
#define CKK_CAST3          0x00000017UL
#define CKK_CAST5          0x00000018UL
#define CKK_CAST128        0x00000018UL
#define CKK_RC5            0x00000019UL
#define CKK_IDEA           0x0000001AUL
#define CKK_SKIPJACK       0x0000001BUL
#define CKK_BATON          0x0000001CUL
#define CKK_JUNIPER        0x0000001DUL
#define CKK_CDMF           0x0000001EUL
#define CKK_AES            0x0000001FUL
#define CKK_BLOWFISH       0x00000020UL
#define CKK_TWOFISH        0x00000021UL
#define CKK_SECURID        0x00000022UL
#define CKK_HOTP           0x00000023UL
#define CKK_ACTI           0x00000024UL
#define CKK_CAMELLIA       0x00000025UL
#define CKK_ARIA           0x00000026UL
#define CKK_VENDOR_DEFINED 0x80000000UL

typedef CK_ULONG CK_CERTIFICATE_TYPE;
/* Certificate types read from CKA_CERTIFICATE_TYPE; CKC_X_509 is 0, so zero is a real type. */
#define CKC_X_509           0x00000000UL
#define CKC_X_509_ATTR_CERT 0x00000001UL
#define CKC_WTLS            0x00000002UL
#define CKC_VENDOR_DEFINED  0x80000000UL

/* Values of CKA_CERTIFICATE_CATEGORY */
#define CK_CERTIFICATE_CATEGORY_UNSPECIFIED  0UL
/* Values for CKA_CERTIFICATE_CATEGORY; 0 stands for an unspecified category. */
#define CK_CERTIFICATE_CATEGORY_TOKEN_USER   1UL
#define CK_CERTIFICATE_CATEGORY_AUTHORITY    2UL
#define CK_CERTIFICATE_CATEGORY_OTHER_ENTITY 3UL

/* Values of CKA_JAVA_MIDP_SECURITY_DOMAIN */
#define CK_SECURITY_DOMAIN_UNSPECIFIED  0UL
/* Values for CKA_JAVA_MIDP_SECURITY_DOMAIN; 0 stands for an unspecified domain. */
#define CK_SECURITY_DOMAIN_MANUFACTURER 1UL
#define CK_SECURITY_DOMAIN_OPERATOR     2UL
#define CK_SECURITY_DOMAIN_THIRD_PARTY  3UL

/* ------------------------------------------------------------------------ */
/* Attributes                                                                */
/* ------------------------------------------------------------------------ */

/* Marks attributes whose value is itself an array of CK_ATTRIBUTE. */
#define CKF_ARRAY_ATTRIBUTE 0x40000000UL

/* Attribute types are plain CK_ULONGs. A type carrying the CKF_ARRAY_ATTRIBUTE bit is recognised
   with (type & CKF_ARRAY_ATTRIBUTE) != 0. */
typedef CK_ULONG CK_ATTRIBUTE_TYPE;

/* CKA_CLASS is 0, so a zero type in a template names the class attribute rather than an empty
   entry. */
#define CKA_CLASS                      0x00000000UL
#define CKA_TOKEN                      0x00000001UL
#define CKA_PRIVATE                    0x00000002UL
#define CKA_LABEL                      0x00000003UL
#define CKA_APPLICATION                0x00000010UL
#define CKA_VALUE                      0x00000011UL
#define CKA_OBJECT_ID                  0x00000012UL
#define CKA_CERTIFICATE_TYPE           0x00000080UL
#define CKA_ISSUER                     0x00000081UL
#define CKA_SERIAL_NUMBER              0x00000082UL
#define CKA_AC_ISSUER                  0x00000083UL
#define CKA_OWNER                      0x00000084UL
#define CKA_ATTR_TYPES                 0x00000085UL
#define CKA_TRUSTED                    0x00000086UL
#define CKA_CERTIFICATE_CATEGORY       0x00000087UL
#define CKA_JAVA_MIDP_SECURITY_DOMAIN  0x00000088UL
#define CKA_URL                        0x00000089UL
#define CKA_HASH_OF_SUBJECT_PUBLIC_KEY 0x0000008AUL
#define CKA_HASH_OF_ISSUER_PUBLIC_KEY  0x0000008BUL
#define CKA_CHECK_VALUE                0x00000090UL
#define CKA_KEY_TYPE                   0x00000100UL
#define CKA_SUBJECT                    0x00000101UL
#define CKA_ID                         0x00000102UL
#define CKA_SENSITIVE                  0x00000103UL
#define CKA_ENCRYPT                    0x00000104UL
#define CKA_DECRYPT                    0x00000105UL
#define CKA_WRAP                       0x00000106UL
#define CKA_UNWRAP                     0x00000107UL
#define CKA_SIGN                       0x00000108UL
#define CKA_SIGN_RECOVER               0x00000109UL
#define CKA_VERIFY                     0x0000010AUL
#define CKA_VERIFY_RECOVER             0x0000010BUL
#define CKA_DERIVE                     0x0000010CUL
#define CKA_START_DATE                 0x00000110UL
#define CKA_END_DATE                   0x00000111UL
#define CKA_MODULUS                    0x00000120UL
#define CKA_MODULUS_BITS               0x00000121UL
#define CKA_PUBLIC_EXPONENT            0x00000122UL
#define CKA_PRIVATE_EXPONENT           0x00000123UL
#define CKA_PRIME_1                    0x00000124UL
#define CKA_PRIME_2                    0x00000125UL
#define CKA_EXPONENT_1                 0x00000126UL
#define CKA_EXPONENT_2                 0x00000127UL
#define CKA_COEFFICIENT                0x00000128UL
#define CKA_PRIME                      0x00000130UL
#define CKA_SUBPRIME                   0x00000131UL
#define CKA_BASE                       0x00000132UL
#define CKA_PRIME_BITS                 0x00000133UL
#define CKA_SUBPRIME_BITS              0x00000134UL
/* An alias with the same value, 0x134, as CKA_SUBPRIME_BITS, so templates written with either
   spelling compile to the same attribute type. */
#define CKA_SUB_PRIME_BITS             CKA_SUBPRIME_BITS
#define CKA_VALUE_BITS                 0x00000160UL
#define CKA_VALUE_LEN                  0x00000161UL
#define CKA_EXTRACTABLE                0x00000162UL
#define CKA_LOCAL                      0x00000163UL
#define CKA_NEVER_EXTRACTABLE          0x00000164UL
#define CKA_ALWAYS_SENSITIVE           0x00000165UL
#define CKA_KEY_GEN_MECHANISM          0x00000166UL
#define CKA_MODIFIABLE                 0x00000170UL
/* CKA_ECDSA_PARAMS and CKA_EC_PARAMS are one attribute, 0x180, under two names; only one can be a
   case label in a given switch. */
#define CKA_ECDSA_PARAMS               0x00000180UL
#define CKA_EC_PARAMS                  0x00000180UL
#define CKA_EC_POINT                   0x00000181UL
#define CKA_SECONDARY_AUTH             0x00000200UL
#define CKA_AUTH_PIN_FLAGS             0x00000201UL
#define CKA_ALWAYS_AUTHENTICATE        0x00000202UL
#define CKA_WRAP_WITH_TRUSTED          0x00000210UL
/* Combines the array bit with a base number: 0x40000000 | 0x211 = 0x40000211. Code that reads this
   attribute has to treat pValue as an array of CK_ATTRIBUTE entries, not as a byte string; the
   unwrap template below is formed the same way. */
#define CKA_WRAP_TEMPLATE              (CKF_ARRAY_ATTRIBUTE | 0x00000211UL)
#define CKA_UNWRAP_TEMPLATE            (CKF_ARRAY_ATTRIBUTE | 0x00000212UL)
#define CKA_HW_FEATURE_TYPE            0x00000300UL
#define CKA_RESET_ON_INIT              0x00000301UL
#define CKA_HAS_RESET                  0x00000302UL
#define CKA_PIXEL_X                    0x00000400UL
#define CKA_PIXEL_Y                    0x00000401UL
#define CKA_RESOLUTION                 0x00000402UL
#define CKA_CHAR_ROWS                  0x00000403UL
#define CKA_CHAR_COLUMNS               0x00000404UL
#define CKA_COLOR                      0x00000405UL
#define CKA_BITS_PER_PIXEL             0x00000406UL
#define CKA_CHAR_SETS                  0x00000480UL
#define CKA_ENCODING_METHODS           0x00000481UL
#define CKA_MIME_TYPES                 0x00000482UL
#define CKA_MECHANISM_TYPE             0x00000500UL
#define CKA_REQUIRED_CMS_ATTRIBUTES    0x00000501UL
#define CKA_DEFAULT_CMS_ATTRIBUTES     0x00000502UL
#define CKA_SUPPORTED_CMS_ATTRIBUTES   0x00000503UL
/* Carries the array bit as well: 0x40000000 | 0x600 = 0x40000600. */
#define CKA_ALLOWED_MECHANISMS         (CKF_ARRAY_ATTRIBUTE | 0x00000600UL)
#define CKA_VENDOR_DEFINED             0x80000000UL

/* One template entry. type says which attribute is meant, pValue points at storage the caller
   owns, and ulValueLen gives that storage's length in bytes. The struct holds no data of its own,
   so the buffer must stay valid for every call that reads the template. It is 24 bytes on 64-bit
   Linux and 12 bytes packed on 32-bit Windows. */
typedef struct CK_ATTRIBUTE {
    CK_ATTRIBUTE_TYPE type;
    CK_VOID_PTR       pValue;
    CK_ULONG          ulValueLen;
} CK_ATTRIBUTE;
typedef CK_ATTRIBUTE CK_PTR CK_ATTRIBUTE_PTR;

/* Eight characters in total (year 4, month 2, day 2) with no terminator and, being all bytes, no
   padding on any platform. */
typedef struct CK_DATE {
    CK_CHAR year[4];
    CK_CHAR month[2];
    CK_CHAR day[2];
} CK_DATE;

/* ------------------------------------------------------------------------ */
/* Mechanisms                                                                */
/* ------------------------------------------------------------------------ */

typedef CK_ULONG CK_MECHANISM_TYPE;
/* Mechanism types are plain CK_ULONGs, used both in CK_MECHANISM and as the elements of the list
   C_GetMechanismList returns. */
typedef CK_MECHANISM_TYPE CK_PTR CK_MECHANISM_TYPE_PTR;

/* CKM_RSA_PKCS_KEY_PAIR_GEN has the value 0, so a zero mechanism type names a real mechanism and
   cannot mark an unset field. */
#define CKM_RSA_PKCS_KEY_PAIR_GEN       0x00000000UL
#define CKM_RSA_PKCS                    0x00000001UL
#define CKM_RSA_9796                    0x00000002UL
#define CKM_RSA_X_509                   0x00000003UL
#define CKM_MD2_RSA_PKCS                0x00000004UL
#define CKM_MD5_RSA_PKCS                0x00000005UL
#define CKM_SHA1_RSA_PKCS               0x00000006UL
#define CKM_RIPEMD128_RSA_PKCS          0x00000007UL
#define CKM_RIPEMD160_RSA_PKCS          0x00000008UL
#define CKM_RSA_PKCS_OAEP               0x00000009UL
#define CKM_RSA_X9_31_KEY_PAIR_GEN      0x0000000AUL
#define CKM_RSA_X9_31                   0x0000000BUL
#define CKM_SHA1_RSA_X9_31              0x0000000CUL
#define CKM_RSA_PKCS_PSS                0x0000000DUL
#define CKM_SHA1_RSA_PKCS_PSS           0x0000000EUL
#define CKM_DSA_KEY_PAIR_GEN            0x00000010UL
#define CKM_DSA                         0x00000011UL
#define CKM_DSA_SHA1                    0x00000012UL
#define CKM_DH_PKCS_KEY_PAIR_GEN        0x00000020UL
#define CKM_DH_PKCS_DERIVE              0x00000021UL
#define CKM_X9_42_DH_KEY_PAIR_GEN       0x00000030UL
#define CKM_X9_42_DH_DERIVE             0x00000031UL
#define CKM_X9_42_DH_HYBRID_DERIVE      0x00000032UL
#define CKM_X9_42_MQV_DERIVE            0x00000033UL
#define CKM_SHA256_RSA_PKCS             0x00000040UL
#define CKM_SHA384_RSA_PKCS             0x00000041UL
#define CKM_SHA512_RSA_PKCS             0x00000042UL
#define CKM_SHA256_RSA_PKCS_PSS         0x00000043UL
#define CKM_SHA384_RSA_PKCS_PSS         0x00000044UL
#define CKM_SHA512_RSA_PKCS_PSS         0x00000045UL
#define CKM_SHA224_RSA_PKCS             0x00000046UL
#define CKM_SHA224_RSA_PKCS_PSS         0x00000047UL
#define CKM_RC2_KEY_GEN                 0x00000100UL
#define CKM_RC2_ECB                     0x00000101UL
#define CKM_RC2_CBC                     0x00000102UL
#define CKM_RC2_MAC                     0x00000103UL
#define CKM_RC2_MAC_GENERAL             0x00000104UL
#define CKM_RC2_CBC_PAD                 0x00000105UL
#define CKM_RC4_KEY_GEN                 0x00000110UL
#define CKM_RC4                         0x00000111UL
#define CKM_DES_KEY_GEN                 0x00000120UL
#define CKM_DES_ECB                     0x00000121UL
#define CKM_DES_CBC                     0x00000122UL
#define CKM_DES_MAC                     0x00000123UL
#define CKM_DES_MAC_GENERAL             0x00000124UL
#define CKM_DES_CBC_PAD                 0x00000125UL
#define CKM_DES2_KEY_GEN                0x00000130UL
#define CKM_DES3_KEY_GEN                0x00000131UL
#define CKM_DES3_ECB                    0x00000132UL
#define CKM_DES3_CBC                    0x00000133UL
#define CKM_DES3_MAC                    0x00000134UL
#define CKM_DES3_MAC_GENERAL            0x00000135UL
#define CKM_DES3_CBC_PAD                0x00000136UL
#define CKM_CDMF_KEY_GEN                0x00000140UL
#define CKM_CDMF_ECB                    0x00000141UL
#define CKM_CDMF_CBC                    0x00000142UL
#define CKM_CDMF_MAC                    0x00000143UL
#define CKM_CDMF_MAC_GENERAL            0x00000144UL
#define CKM_CDMF_CBC_PAD                0x00000145UL
#define CKM_DES_OFB64                   0x00000150UL
#define CKM_DES_OFB8                    0x00000151UL
#define CKM_DES_CFB64                   0x00000152UL
#define CKM_DES_CFB8                    0x00000153UL
#define CKM_MD2                         0x00000200UL
#define CKM_MD2_HMAC                    0x00000201UL
#define CKM_MD2_HMAC_GENERAL            0x00000202UL
#define CKM_MD5                         0x00000210UL
#define CKM_MD5_HMAC                    0x00000211UL
#define CKM_MD5_HMAC_GENERAL            0x00000212UL
#define CKM_SHA_1                       0x00000220UL
#define CKM_SHA_1_HMAC                  0x00000221UL
#define CKM_SHA_1_HMAC_GENERAL          0x00000222UL
#define CKM_RIPEMD128                   0x00000230UL
#define CKM_RIPEMD128_HMAC              0x00000231UL
#define CKM_RIPEMD128_HMAC_GENERAL      0x00000232UL
#define CKM_RIPEMD160                   0x00000240UL
#define CKM_RIPEMD160_HMAC              0x00000241UL
#define CKM_RIPEMD160_HMAC_GENERAL      0x00000242UL
#define CKM_SHA256                      0x00000250UL
#define CKM_SHA256_HMAC                 0x00000251UL
#define CKM_SHA256_HMAC_GENERAL         0x00000252UL
#define CKM_SHA224                      0x00000255UL
#define CKM_SHA224_HMAC                 0x00000256UL
#define CKM_SHA224_HMAC_GENERAL         0x00000257UL
#define CKM_SHA384                      0x00000260UL
#define CKM_SHA384_HMAC                 0x00000261UL
#define CKM_SHA384_HMAC_GENERAL         0x00000262UL
#define CKM_SHA512                      0x00000270UL
#define CKM_SHA512_HMAC                 0x00000271UL
#define CKM_SHA512_HMAC_GENERAL         0x00000272UL
#define CKM_CAST_KEY_GEN                0x00000300UL
#define CKM_CAST_ECB                    0x00000301UL
#define CKM_CAST_CBC                    0x00000302UL
#define CKM_CAST_MAC                    0x00000303UL
#define CKM_CAST_MAC_GENERAL            0x00000304UL
#define CKM_CAST_CBC_PAD                0x00000305UL
#define CKM_CAST3_KEY_GEN               0x00000310UL
#define CKM_CAST3_ECB                   0x00000311UL
#define CKM_CAST3_CBC                   0x00000312UL
#define CKM_CAST3_MAC                   0x00000313UL
#define CKM_CAST3_MAC_GENERAL           0x00000314UL
#define CKM_CAST3_CBC_PAD               0x00000315UL
#define CKM_CAST5_KEY_GEN               0x00000320UL
/* CAST5 and CAST128 are the same mechanisms under two names, pair by pair from 0x320 to 0x325. As
   with the key types, only one spelling of each can be a case label in a single switch. */
#define CKM_CAST128_KEY_GEN             0x00000320UL
#define CKM_CAST5_ECB                   0x00000321UL
#define CKM_CAST128_ECB                 0x00000321UL
#define CKM_CAST5_CBC                   0x00000322UL
#define CKM_CAST128_CBC                 0x00000322UL
#define CKM_CAST5_MAC                   0x00000323UL
#define CKM_CAST128_MAC                 0x00000323UL
#define CKM_CAST5_MAC_GENERAL           0x00000324UL
#define CKM_CAST128_MAC_GENERAL         0x00000324UL
#define CKM_CAST5_CBC_PAD               0x00000325UL
#define CKM_CAST128_CBC_PAD             0x00000325UL
#define CKM_RC5_KEY_GEN                 0x00000330UL
#define CKM_RC5_ECB                     0x00000331UL
#define CKM_RC5_CBC                     0x00000332UL
#define CKM_RC5_MAC                     0x00000333UL
#define CKM_RC5_MAC_GENERAL             0x00000334UL
#define CKM_RC5_CBC_PAD                 0x00000335UL
#define CKM_IDEA_KEY_GEN                0x00000340UL
#define CKM_IDEA_ECB                    0x00000341UL
#define CKM_IDEA_CBC                    0x00000342UL
#define CKM_IDEA_MAC                    0x00000343UL
#define CKM_IDEA_MAC_GENERAL            0x00000344UL
#define CKM_IDEA_CBC_PAD                0x00000345UL
#define CKM_GENERIC_SECRET_KEY_GEN      0x00000350UL
#define CKM_CONCATENATE_BASE_AND_KEY    0x00000360UL
#define CKM_CONCATENATE_BASE_AND_DATA   0x00000362UL
#define CKM_CONCATENATE_DATA_AND_BASE   0x00000363UL
#define CKM_XOR_BASE_AND_DATA           0x00000364UL
#define CKM_EXTRACT_KEY_FROM_KEY        0x00000365UL
#define CKM_SSL3_PRE_MASTER_KEY_GEN     0x00000370UL
#define CKM_SSL3_MASTER_KEY_DERIVE      0x00000371UL
#define CKM_SSL3_KEY_AND_MAC_DERIVE     0x00000372UL
#define CKM_SSL3_MASTER_KEY_DERIVE_DH   0x00000373UL
#define CKM_TLS_PRE_MASTER_KEY_GEN      0x00000374UL
#define CKM_TLS_MASTER_KEY_DERIVE       0x00000375UL
#define CKM_TLS_KEY_AND_MAC_DERIVE      0x00000376UL
#define CKM_TLS_MASTER_KEY_DERIVE_DH    0x00000377UL
#define CKM_TLS_PRF                     0x00000378UL
#define CKM_SSL3_MD5_MAC                0x00000380UL
#define CKM_SSL3_SHA1_MAC               0x00000381UL
#define CKM_MD5_KEY_DERIVATION          0x00000390UL
#define CKM_MD2_KEY_DERIVATION          0x00000391UL
#define CKM_SHA1_KEY_DERIVATION         0x00000392UL
#define CKM_SHA256_KEY_DERIVATION       0x00000393UL
#define CKM_SHA384_KEY_DERIVATION       0x00000394UL
#define CKM_SHA512_KEY_DERIVATION       0x00000395UL
#define CKM_SHA224_KEY_DERIVATION       0x00000396UL
#define CKM_PBE_MD2_DES_CBC             0x000003A0UL
#define CKM_PBE_MD5_DES_CBC             0x000003A1UL
#define CKM_PBE_MD5_CAST_CBC            0x000003A2UL
#define CKM_PBE_MD5_CAST3_CBC           0x000003A3UL
#define CKM_PBE_MD5_CAST5_CBC           0x000003A4UL
/* Two more alias pairs: 0x3A4 and 0x3A5 each carry both a CAST5 and a CAST128 name. */
#define CKM_PBE_MD5_CAST128_CBC         0x000003A4UL
#define CKM_PBE_SHA1_CAST5_CBC          0x000003A5UL
#define CKM_PBE_SHA1_CAST128_CBC        0x000003A5UL
#define CKM_PBE_SHA1_RC4_128            0x000003A6UL
#define CKM_PBE_SHA1_RC4_40             0x000003A7UL
#define CKM_PBE_SHA1_DES3_EDE_CBC       0x000003A8UL
#define CKM_PBE_SHA1_DES2_EDE_CBC       0x000003A9UL
#define CKM_PBE_SHA1_RC2_128_CBC        0x000003AAUL
#define CKM_PBE_SHA1_RC2_40_CBC         0x000003ABUL
#define CKM_PKCS5_PBKD2                 0x000003B0UL
#define CKM_PBA_SHA1_WITH_SHA1_HMAC     0x000003C0UL
#define CKM_WTLS_PRE_MASTER_KEY_GEN     0x000003D0UL
#define CKM_WTLS_MASTER_KEY_DERIVE      0x000003D1UL
#define CKM_WTLS_MASTER_KEY_DERIVE_DH_ECC 0x000003D2UL
#define CKM_WTLS_PRF                    0x000003D3UL
#define CKM_WTLS_SERVER_KEY_AND_MAC_DERIVE 0x000003D4UL
#define CKM_WTLS_CLIENT_KEY_AND_MAC_DERIVE 0x000003D5UL
#define CKM_KEY_WRAP_LYNKS              0x00000400UL
#define CKM_KEY_WRAP_SET_OAEP           0x00000401UL
#define CKM_CMS_SIG                     0x00000500UL
#define CKM_KIP_DERIVE                  0x00000510UL
#define CKM_KIP_WRAP                    0x00000511UL
#define CKM_KIP_MAC                     0x00000512UL
#define CKM_CAMELLIA_KEY_GEN            0x00000550UL
#define CKM_CAMELLIA_ECB                0x00000551UL
#define CKM_CAMELLIA_CBC                0x00000552UL
#define CKM_CAMELLIA_MAC                0x00000553UL
#define CKM_CAMELLIA_MAC_GENERAL        0x00000554UL
#define CKM_CAMELLIA_CBC_PAD            0x00000555UL
#define CKM_CAMELLIA_ECB_ENCRYPT_DATA   0x00000556UL
#define CKM_CAMELLIA_CBC_ENCRYPT_DATA   0x00000557UL
#define CKM_CAMELLIA_CTR                0x00000558UL
#define CKM_ARIA_KEY_GEN                0x00000560UL
#define CKM_ARIA_ECB                    0x00000561UL
#define CKM_ARIA_CBC                    0x00000562UL
#define CKM_ARIA_MAC                    0x00000563UL
#define CKM_ARIA_MAC_GENERAL            0x00000564UL
#define CKM_ARIA_CBC_PAD                0x00000565UL
#define CKM_ARIA_ECB_ENCRYPT_DATA       0x00000566UL
#define CKM_ARIA_CBC_ENCRYPT_DATA       0x00000567UL
#define CKM_SKIPJACK_KEY_GEN            0x00001000UL
#define CKM_SKIPJACK_ECB64              0x00001001UL
#define CKM_SKIPJACK_CBC64              0x00001002UL
#define CKM_SKIPJACK_OFB64              0x00001003UL
#define CKM_SKIPJACK_CFB64              0x00001004UL
#define CKM_SKIPJACK_CFB32              0x00001005UL
#define CKM_SKIPJACK_CFB16              0x00001006UL
#define CKM_SKIPJACK_CFB8               0x00001007UL
#define CKM_SKIPJACK_WRAP               0x00001008UL
#define CKM_SKIPJACK_PRIVATE_WRAP       0x00001009UL
#define CKM_SKIPJACK_RELAYX             0x0000100AUL
#define CKM_KEA_KEY_PAIR_GEN            0x00001010UL
#define CKM_KEA_KEY_DERIVE              0x00001011UL
#define CKM_FORTEZZA_TIMESTAMP          0x00001020UL
#define CKM_BATON_KEY_GEN               0x00001030UL
#define CKM_BATON_ECB128                0x00001031UL
#define CKM_BATON_ECB96                 0x00001032UL
#define CKM_BATON_CBC128                0x00001033UL
#define CKM_BATON_COUNTER               0x00001034UL
#define CKM_BATON_SHUFFLE               0x00001035UL
#define CKM_BATON_WRAP                  0x00001036UL
#define CKM_ECDSA_KEY_PAIR_GEN          0x00001040UL
/* CKM_ECDSA_KEY_PAIR_GEN and CKM_EC_KEY_PAIR_GEN are both 0x1040. */
#define CKM_EC_KEY_PAIR_GEN             0x00001040UL
#define CKM_ECDSA                       0x00001041UL
#define CKM_ECDSA_SHA1                  0x00001042UL
/* Hashed ECDSA variants: not in the 2.20 core set, but widely deployed. */
#define CKM_ECDSA_SHA224                0x00001043UL
/* The four hashed ECDSA variants take the consecutive values 0x1043 to 0x1046, directly after
   CKM_ECDSA_SHA1 at 0x1042. */
#define CKM_ECDSA_SHA256                0x00001044UL
#define CKM_ECDSA_SHA384                0x00001045UL
#define CKM_ECDSA_SHA512                0x00001046UL
#define CKM_ECDH1_DERIVE                0x00001050UL
#define CKM_ECDH1_COFACTOR_DERIVE       0x00001051UL
#define CKM_ECMQV_DERIVE                0x00001052UL
#define CKM_JUNIPER_KEY_GEN             0x00001060UL
#define CKM_JUNIPER_ECB128              0x00001061UL
#define CKM_JUNIPER_CBC128              0x00001062UL
#define CKM_JUNIPER_COUNTER             0x00001063UL
#define CKM_JUNIPER_SHUFFLE             0x00001064UL
#define CKM_JUNIPER_WRAP                0x00001065UL
#define CKM_FASTHASH                    0x00001070UL
#define CKM_AES_KEY_GEN                 0x00001080UL
#define CKM_AES_ECB                     0x00001081UL
#define CKM_AES_CBC                     0x00001082UL
#define CKM_AES_MAC                     0x00001083UL
#define CKM_AES_MAC_GENERAL             0x00001084UL
#define CKM_AES_CBC_PAD                 0x00001085UL
#define CKM_AES_CTR                     0x00001086UL
#define CKM_BLOWFISH_KEY_GEN            0x00001090UL
#define CKM_BLOWFISH_CBC                0x00001091UL
#define CKM_TWOFISH_KEY_GEN             0x00001092UL
#define CKM_TWOFISH_CBC                 0x00001093UL
#define CKM_DES_ECB_ENCRYPT_DATA        0x00001100UL
#define CKM_DES_CBC_ENCRYPT_DATA        0x00001101UL
#define CKM_DES3_ECB_ENCRYPT_DATA       0x00001102UL
#define CKM_DES3_CBC_ENCRYPT_DATA       0x00001103UL
#define CKM_AES_ECB_ENCRYPT_DATA        0x00001104UL
#define CKM_AES_CBC_ENCRYPT_DATA        0x00001105UL
#define CKM_DSA_PARAMETER_GEN           0x00002000UL
#define CKM_DH_PKCS_PARAMETER_GEN       0x00002001UL
#define CKM_X9_42_DH_PARAMETER_GEN      0x00002002UL
/* Mechanism values at or above 0x80000000 are vendor-specific; this header defines none of them. */
#define CKM_VENDOR_DEFINED              0x80000000UL

/* Selects a mechanism and its parameter block. pParameter points to one of the *_PARAMS structs
   below, or is null, and ulParameterLen gives that block's size in bytes. Because struct sizes
   differ between Windows and 64-bit Linux, the length has to come from sizeof in the same build
   that filled the block. */
typedef struct CK_MECHANISM {
    CK_MECHANISM_TYPE mechanism;
    CK_VOID_PTR       pParameter;
    CK_ULONG          ulParameterLen;
} CK_MECHANISM;
typedef CK_MECHANISM CK_PTR CK_MECHANISM_PTR;

/* Filled by C_GetMechanismInfo. The meaning of the two key-size bounds depends on the mechanism,
   and flags is a mask of the CKF_ values that follow. */
typedef struct CK_MECHANISM_INFO {
    CK_ULONG ulMinKeySize;
    CK_ULONG ulMaxKeySize;
    CK_FLAGS flags;
} CK_MECHANISM_INFO;
typedef CK_MECHANISM_INFO CK_PTR CK_MECHANISM_INFO_PTR;

/* Mechanism flags */
#define CKF_HW                0x00000001UL
/* The operation bits start at 0x100, leaving 0x1 for CKF_HW. A mechanism usable for both signing
   and verifying reports 0x800 | 0x2000 = 0x2800. */
#define CKF_ENCRYPT           0x00000100UL
#define CKF_DECRYPT           0x00000200UL
#define CKF_DIGEST            0x00000400UL
#define CKF_SIGN              0x00000800UL
#define CKF_SIGN_RECOVER      0x00001000UL
#define CKF_VERIFY            0x00002000UL
#define CKF_VERIFY_RECOVER    0x00004000UL
#define CKF_GENERATE          0x00008000UL
#define CKF_GENERATE_KEY_PAIR 0x00010000UL
#define CKF_WRAP              0x00020000UL
#define CKF_UNWRAP            0x00040000UL
#define CKF_DERIVE            0x00080000UL
/* The CKF_EC_* bits describe elliptic-curve capabilities rather than operations and occupy
   0x00100000 to 0x02000000. */
#define CKF_EC_F_P            0x00100000UL
#define CKF_EC_F_2M           0x00200000UL
#define CKF_EC_ECPARAMETERS   0x00400000UL
#define CKF_EC_NAMEDCURVE     0x00800000UL
#define CKF_EC_UNCOMPRESS     0x01000000UL
#define CKF_EC_COMPRESS       0x02000000UL
/* Uses bit 31, the same bit that marks the vendor ranges elsewhere, here as one flag inside the
   mechanism mask. */
#define CKF_EXTENSION         0x80000000UL

/* ------------------------------------------------------------------------ */
/* Return values                                                             */
/* ------------------------------------------------------------------------ */

typedef CK_ULONG CK_RV;

/* CKR_OK is 0, so a result can be tested as rv != CKR_OK. The other codes are distinct values
   rather than bits, so they are compared with == and never combined with OR. */
#define CKR_OK                               0x00000000UL
#define CKR_CANCEL                           0x00000001UL
#define CKR_HOST_MEMORY                      0x00000002UL
#define CKR_SLOT_ID_INVALID                  0x00000003UL
#define CKR_GENERAL_ERROR                    0x00000005UL
#define CKR_FUNCTION_FAILED                  0x00000006UL
#define CKR_ARGUMENTS_BAD                    0x00000007UL
#define CKR_NO_EVENT                         0x00000008UL
#define CKR_NEED_TO_CREATE_THREADS           0x00000009UL
#define CKR_CANT_LOCK                        0x0000000AUL
#define CKR_ATTRIBUTE_READ_ONLY              0x00000010UL
#define CKR_ATTRIBUTE_SENSITIVE              0x00000011UL
#define CKR_ATTRIBUTE_TYPE_INVALID           0x00000012UL
#define CKR_ATTRIBUTE_VALUE_INVALID          0x00000013UL
#define CKR_DATA_INVALID                     0x00000020UL
#define CKR_DATA_LEN_RANGE                   0x00000021UL
#define CKR_DEVICE_ERROR                     0x00000030UL
#define CKR_DEVICE_MEMORY                    0x00000031UL
#define CKR_DEVICE_REMOVED                   0x00000032UL
#define CKR_ENCRYPTED_DATA_INVALID           0x00000040UL
#define CKR_ENCRYPTED_DATA_LEN_RANGE         0x00000041UL
#define CKR_FUNCTION_CANCELED                0x00000050UL
#define CKR_FUNCTION_NOT_PARALLEL            0x00000051UL
#define CKR_FUNCTION_NOT_SUPPORTED           0x00000054UL
#define CKR_KEY_HANDLE_INVALID               0x00000060UL
#define CKR_KEY_SIZE_RANGE                   0x00000062UL
#define CKR_KEY_TYPE_INCONSISTENT            0x00000063UL
#define CKR_KEY_NOT_NEEDED                   0x00000064UL
#define CKR_KEY_CHANGED                      0x00000065UL
#define CKR_KEY_NEEDED                       0x00000066UL
#define CKR_KEY_INDIGESTIBLE                 0x00000067UL
#define CKR_KEY_FUNCTION_NOT_PERMITTED       0x00000068UL
#define CKR_KEY_NOT_WRAPPABLE                0x00000069UL
#define CKR_KEY_UNEXTRACTABLE                0x0000006AUL
#define CKR_MECHANISM_INVALID                0x00000070UL
#define CKR_MECHANISM_PARAM_INVALID          0x00000071UL
#define CKR_OBJECT_HANDLE_INVALID            0x00000082UL
#define CKR_OPERATION_ACTIVE                 0x00000090UL
#define CKR_OPERATION_NOT_INITIALIZED        0x00000091UL
#define CKR_PIN_INCORRECT                    0x000000A0UL
#define CKR_PIN_INVALID                      0x000000A1UL
#define CKR_PIN_LEN_RANGE                    0x000000A2UL
#define CKR_PIN_EXPIRED                      0x000000A3UL
#define CKR_PIN_LOCKED                       0x000000A4UL
#define CKR_SESSION_CLOSED                   0x000000B0UL
#define CKR_SESSION_COUNT                    0x000000B1UL
#define CKR_SESSION_HANDLE_INVALID           0x000000B3UL
#define CKR_SESSION_PARALLEL_NOT_SUPPORTED   0x000000B4UL
#define CKR_SESSION_READ_ONLY                0x000000B5UL
#define CKR_SESSION_EXISTS                   0x000000B6UL
#define CKR_SESSION_READ_ONLY_EXISTS         0x000000B7UL
#define CKR_SESSION_READ_WRITE_SO_EXISTS     0x000000B8UL
#define CKR_SIGNATURE_INVALID                0x000000C0UL
#define CKR_SIGNATURE_LEN_RANGE              0x000000C1UL
#define CKR_TEMPLATE_INCOMPLETE              0x000000D0UL
#define CKR_TEMPLATE_INCONSISTENT            0x000000D1UL
#define CKR_TOKEN_NOT_PRESENT                0x000000E0UL
#define CKR_TOKEN_NOT_RECOGNIZED             0x000000E1UL
#define CKR_TOKEN_WRITE_PROTECTED            0x000000E2UL
#define CKR_UNWRAPPING_KEY_HANDLE_INVALID    0x000000F0UL
#define CKR_UNWRAPPING_KEY_SIZE_RANGE        0x000000F1UL
#define CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT 0x000000F2UL
#define CKR_USER_ALREADY_LOGGED_IN           0x00000100UL
#define CKR_USER_NOT_LOGGED_IN               0x00000101UL
#define CKR_USER_PIN_NOT_INITIALIZED         0x00000102UL
#define CKR_USER_TYPE_INVALID                0x00000103UL
#define CKR_USER_ANOTHER_ALREADY_LOGGED_IN   0x00000104UL
#define CKR_USER_TOO_MANY_TYPES              0x00000105UL
#define CKR_WRAPPED_KEY_INVALID              0x00000110UL
#define CKR_WRAPPED_KEY_LEN_RANGE            0x00000112UL
#define CKR_WRAPPING_KEY_HANDLE_INVALID      0x00000113UL
#define CKR_WRAPPING_KEY_SIZE_RANGE          0x00000114UL
#define CKR_WRAPPING_KEY_TYPE_INCONSISTENT   0x00000115UL
#define CKR_RANDOM_SEED_NOT_SUPPORTED        0x00000120UL
#define CKR_RANDOM_NO_RNG                    0x00000121UL
#define CKR_DOMAIN_PARAMS_INVALID            0x00000130UL
#define CKR_BUFFER_TOO_SMALL                 0x00000150UL
#define CKR_SAVED_STATE_INVALID              0x00000160UL
#define CKR_INFORMATION_SENSITIVE            0x00000170UL
#define CKR_STATE_UNSAVEABLE                 0x00000180UL
#define CKR_CRYPTOKI_NOT_INITIALIZED         0x00000190UL
#define CKR_CRYPTOKI_ALREADY_INITIALIZED     0x00000191UL
#define CKR_MUTEX_BAD                        0x000001A0UL
#define CKR_MUTEX_NOT_LOCKED                 0x000001A1UL
#define CKR_NEW_PIN_MODE                     0x000001B0UL
#define CKR_NEXT_OTP                         0x000001B1UL
#define CKR_FUNCTION_REJECTED                0x00000200UL
/* Return codes with bit 31 set are vendor-specific; this header defines none of them. */
#define CKR_VENDOR_DEFINED                   0x80000000UL

/* ------------------------------------------------------------------------ */
/* Callbacks and C_Initialize arguments                                      */
/* ------------------------------------------------------------------------ */

typedef CK_CALLBACK_FUNCTION(CK_RV, CK_NOTIFY)(
    CK_SESSION_HANDLE hSession,
    CK_NOTIFICATION   event,
    CK_VOID_PTR       pApplication);

/* The four mutex callbacks pass the mutex as an opaque void pointer. CreateMutex writes a new one
   through its CK_VOID_PTR_PTR argument, and the other three take that same pointer back. */
typedef CK_CALLBACK_FUNCTION(CK_RV, CK_CREATEMUTEX)(CK_VOID_PTR_PTR ppMutex);
typedef CK_CALLBACK_FUNCTION(CK_RV, CK_DESTROYMUTEX)(CK_VOID_PTR pMutex);
typedef CK_CALLBACK_FUNCTION(CK_RV, CK_LOCKMUTEX)(CK_VOID_PTR pMutex);
typedef CK_CALLBACK_FUNCTION(CK_RV, CK_UNLOCKMUTEX)(CK_VOID_PTR pMutex);

/* Passed to C_Initialize through its CK_VOID_PTR argument. The four function pointers let the
   application supply its own locking, flags holds the CKF_ bits defined next, and pReserved takes
   up a place in the layout without being a callback. */
typedef struct CK_C_INITIALIZE_ARGS {
    CK_CREATEMUTEX  CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX    LockMutex;
    CK_UNLOCKMUTEX  UnlockMutex;
    CK_FLAGS        flags;
    CK_VOID_PTR     pReserved;
} CK_C_INITIALIZE_ARGS;
typedef CK_C_INITIALIZE_ARGS CK_PTR CK_C_INITIALIZE_ARGS_PTR;

/* C_Initialize flags */
#define CKF_LIBRARY_CANT_CREATE_OS_THREADS 0x00000001UL
/* The initialization flags are separate bits, so both can be set together as 0x1 | 0x2 = 0x3. */
#define CKF_OS_LOCKING_OK                  0x00000002UL

/* C_WaitForSlotEvent flags */
#define CKF_DONT_BLOCK 1UL

/* ------------------------------------------------------------------------ */
/* Mechanism parameters                                                      */
/* ------------------------------------------------------------------------ */

/* RSA OAEP / PSS */
typedef CK_ULONG CK_RSA_PKCS_MGF_TYPE;
/* The MGF selectors for the OAEP and PSS blocks are consecutive numbers from 1 to 5.
   CKG_MGF1_SHA224 is 5 even though SHA-224 has the shortest digest, so the values do not follow
   digest size. */
typedef CK_RSA_PKCS_MGF_TYPE CK_PTR CK_RSA_PKCS_MGF_TYPE_PTR;

#define CKG_MGF1_SHA1   0x00000001UL
#define CKG_MGF1_SHA256 0x00000002UL
#define CKG_MGF1_SHA384 0x00000003UL
#define CKG_MGF1_SHA512 0x00000004UL
#define CKG_MGF1_SHA224 0x00000005UL

/* The one defined OAEP source, CKZ_DATA_SPECIFIED = 1, says the encoding parameter comes from
   pSourceData and ulSourceDataLen. */
typedef CK_ULONG CK_RSA_PKCS_OAEP_SOURCE_TYPE;
typedef CK_RSA_PKCS_OAEP_SOURCE_TYPE CK_PTR CK_RSA_PKCS_OAEP_SOURCE_TYPE_PTR;

#define CKZ_DATA_SPECIFIED 0x00000001UL

/* hashAlg takes a digest mechanism value such as CKM_SHA256 (0x250), and mgf takes one of the
   CKG_MGF1_* values. pSourceData is a pointer, so its buffer must stay valid while the parameter
   block is in use. */
typedef struct CK_RSA_PKCS_OAEP_PARAMS {
    CK_MECHANISM_TYPE            hashAlg;
    CK_RSA_PKCS_MGF_TYPE         mgf;
    CK_RSA_PKCS_OAEP_SOURCE_TYPE source;
    CK_VOID_PTR                  pSourceData;
    CK_ULONG                     ulSourceDataLen;
} CK_RSA_PKCS_OAEP_PARAMS;
typedef CK_RSA_PKCS_OAEP_PARAMS CK_PTR CK_RSA_PKCS_OAEP_PARAMS_PTR;

/* hashAlg and mgf draw on the same value sets as the OAEP block; sLen is the salt length. */
typedef struct CK_RSA_PKCS_PSS_PARAMS {
    CK_MECHANISM_TYPE    hashAlg;
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_ULONG             sLen;
} CK_RSA_PKCS_PSS_PARAMS;
typedef CK_RSA_PKCS_PSS_PARAMS CK_PTR CK_RSA_PKCS_PSS_PARAMS_PTR;

/* Elliptic curve key agreement */
typedef CK_ULONG CK_EC_KDF_TYPE;

/* The EC KDF values (1, 2 and 5 to 8) and the X9.42 values further down (3 and 4) share one
   numbering. No value is defined in both sets, so a kdf field read as either type keeps one
   meaning. */
#define CKD_NULL        0x00000001UL
#define CKD_SHA1_KDF    0x00000002UL
#define CKD_SHA224_KDF  0x00000005UL
#define CKD_SHA256_KDF  0x00000006UL
#define CKD_SHA384_KDF  0x00000007UL
#define CKD_SHA512_KDF  0x00000008UL

/* The first five fields, kdf through pPublicData, appear in the same order in
   CK_ECDH2_DERIVE_PARAMS and CK_ECMQV_DERIVE_PARAMS, so the three blocks agree on those leading
   fields. */
typedef struct CK_ECDH1_DERIVE_PARAMS {
    CK_EC_KDF_TYPE kdf;
    CK_ULONG       ulSharedDataLen;
    CK_BYTE_PTR    pSharedData;
    CK_ULONG       ulPublicDataLen;
    CK_BYTE_PTR    pPublicData;
} CK_ECDH1_DERIVE_PARAMS;
typedef CK_ECDH1_DERIVE_PARAMS CK_PTR CK_ECDH1_DERIVE_PARAMS_PTR;

/* Adds a second key pair: a private key referred to by the object handle hPrivateData and a second
   public value in pPublicData2, each with its own length. */
typedef struct CK_ECDH2_DERIVE_PARAMS {
    CK_EC_KDF_TYPE   kdf;
    CK_ULONG         ulSharedDataLen;
    CK_BYTE_PTR      pSharedData;
    CK_ULONG         ulPublicDataLen;
    CK_BYTE_PTR      pPublicData;
    CK_ULONG         ulPrivateDataLen;
    CK_OBJECT_HANDLE hPrivateData;
    CK_ULONG         ulPublicDataLen2;
    CK_BYTE_PTR      pPublicData2;
} CK_ECDH2_DERIVE_PARAMS;
typedef CK_ECDH2_DERIVE_PARAMS CK_PTR CK_ECDH2_DERIVE_PARAMS_PTR;

/* Has the same fields as the ECDH2 block plus one trailing object handle, publicKey. */
typedef struct CK_ECMQV_DERIVE_PARAMS {
    CK_EC_KDF_TYPE   kdf;
    CK_ULONG         ulSharedDataLen;
    CK_BYTE_PTR      pSharedData;
    CK_ULONG         ulPublicDataLen;
    CK_BYTE_PTR      pPublicData;
    CK_ULONG         ulPrivateDataLen;
    CK_OBJECT_HANDLE hPrivateData;
    CK_ULONG         ulPublicDataLen2;
    CK_BYTE_PTR      pPublicData2;
    CK_OBJECT_HANDLE publicKey;
} CK_ECMQV_DERIVE_PARAMS;
typedef CK_ECMQV_DERIVE_PARAMS CK_PTR CK_ECMQV_DERIVE_PARAMS_PTR;

/* X9.42 Diffie-Hellman */
typedef CK_ULONG CK_X9_42_DH_KDF_TYPE;
/* The X9.42 derivation blocks mirror the EC ones field for field, with ulOtherInfoLen and
   pOtherInfo in place of the shared-data pair. */
typedef CK_X9_42_DH_KDF_TYPE CK_PTR CK_X9_42_DH_KDF_TYPE_PTR;

#define CKD_SHA1_KDF_ASN1        0x00000003UL
#define CKD_SHA1_KDF_CONCATENATE 0x00000004UL

typedef struct CK_X9_42_DH1_DERIVE_PARAMS {
    CK_X9_42_DH_KDF_TYPE kdf;
    CK_ULONG             ulOtherInfoLen;
    CK_BYTE_PTR          pOtherInfo;
    CK_ULONG             ulPublicDataLen;
    CK_BYTE_PTR          pPublicData;
} CK_X9_42_DH1_DERIVE_PARAMS;
typedef CK_X9_42_DH1_DERIVE_PARAMS CK_PTR CK_X9_42_DH1_DERIVE_PARAMS_PTR;

typedef struct CK_X9_42_DH2_DERIVE_PARAMS {
    CK_X9_42_DH_KDF_TYPE kdf;
    CK_ULONG             ulOtherInfoLen;
    CK_BYTE_PTR          pOtherInfo;
    CK_ULONG             ulPublicDataLen;
    CK_BYTE_PTR          pPublicData;
    CK_ULONG             ulPrivateDataLen;
    CK_OBJECT_HANDLE     hPrivateData;
    CK_ULONG             ulPublicDataLen2;
    CK_BYTE_PTR          pPublicData2;
} CK_X9_42_DH2_DERIVE_PARAMS;
typedef CK_X9_42_DH2_DERIVE_PARAMS CK_PTR CK_X9_42_DH2_DERIVE_PARAMS_PTR;

typedef struct CK_X9_42_MQV_DERIVE_PARAMS {
    CK_X9_42_DH_KDF_TYPE kdf;
    CK_ULONG             ulOtherInfoLen;
    CK_BYTE_PTR          pOtherInfo;
    CK_ULONG             ulPublicDataLen;
    CK_BYTE_PTR          pPublicData;
    CK_ULONG             ulPrivateDataLen;
    CK_OBJECT_HANDLE     hPrivateData;
    CK_ULONG             ulPublicDataLen2;
    CK_BYTE_PTR          pPublicData2;
    CK_OBJECT_HANDLE     publicKey;
} CK_X9_42_MQV_DERIVE_PARAMS;
typedef CK_X9_42_MQV_DERIVE_PARAMS CK_PTR CK_X9_42_MQV_DERIVE_PARAMS_PTR;

/* KEA */
typedef struct CK_KEA_DERIVE_PARAMS {
    /* On 64-bit Linux, this one-byte flag is followed by 7 bytes of padding, so ulRandomLen starts
       at offset 8. On Windows the packing places it at offset 1. The block therefore has to be
       built with the same header the module was compiled with. */
    CK_BBOOL    isSender;
    CK_ULONG    ulRandomLen;
    CK_BYTE_PTR pRandomA;
    CK_BYTE_PTR pRandomB;
    CK_ULONG    ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
} CK_KEA_DERIVE_PARAMS;
typedef CK_KEA_DERIVE_PARAMS CK_PTR CK_KEA_DERIVE_PARAMS_PTR;

/* RC2 / RC5 */
typedef CK_ULONG CK_RC2_PARAMS;
/* A bare effective-bit count. pParameter carries its address, with ulParameterLen equal to
   sizeof(CK_ULONG): 8 on 64-bit Linux and 4 on Windows. */
typedef CK_RC2_PARAMS CK_PTR CK_RC2_PARAMS_PTR;

typedef struct CK_RC2_CBC_PARAMS {
    /* iv is 8 bytes, one RC2 block, held by value; ulEffectiveBits is the same count as in
       CK_RC2_PARAMS. */
    CK_ULONG ulEffectiveBits;
    CK_BYTE  iv[8];
} CK_RC2_CBC_PARAMS;
typedef CK_RC2_CBC_PARAMS CK_PTR CK_RC2_CBC_PARAMS_PTR;

typedef struct CK_RC2_MAC_GENERAL_PARAMS {
    CK_ULONG ulEffectiveBits;
    CK_ULONG ulMacLength;
} CK_RC2_MAC_GENERAL_PARAMS;
typedef CK_RC2_MAC_GENERAL_PARAMS CK_PTR CK_RC2_MAC_GENERAL_PARAMS_PTR;

typedef struct CK_RC5_PARAMS {
    /* RC5 is parameterised by word size and round count. The CBC form adds an IV pointer with an
       explicit ulIvLen, because RC5's block length follows from the word size rather than being
       fixed like the 8-byte IV of CK_RC2_CBC_PARAMS. */
    CK_ULONG ulWordsize;
    CK_ULONG ulRounds;
} CK_RC5_PARAMS;
typedef CK_RC5_PARAMS CK_PTR CK_RC5_PARAMS_PTR;

typedef struct CK_RC5_CBC_PARAMS {
    CK_ULONG    ulWordsize;
    CK_ULONG    ulRounds;
    CK_BYTE_PTR pIv;
    CK_ULONG    ulIvLen;
} CK_RC5_CBC_PARAMS;
typedef CK_RC5_CBC_PARAMS CK_PTR CK_RC5_CBC_PARAMS_PTR;

typedef struct CK_RC5_MAC_GENERAL_PARAMS {
    CK_ULONG ulWordsize;
    CK_ULONG ulRounds;
    /* ulMacLength gives the MAC length requested from the RC5 MAC_GENERAL mechanism. */
    CK_ULONG ulMacLength;
} CK_RC5_MAC_GENERAL_PARAMS;
typedef CK_RC5_MAC_GENERAL_PARAMS CK_PTR CK_RC5_MAC_GENERAL_PARAMS_PTR;

/* Generic MAC length parameter */
typedef CK_ULONG CK_MAC_GENERAL_PARAMS;
/* The other *_MAC_GENERAL mechanisms take only this length, passed by address with ulParameterLen
   equal to sizeof(CK_ULONG). */
typedef CK_MAC_GENERAL_PARAMS CK_PTR CK_MAC_GENERAL_PARAMS_PTR;

/* Encrypt-data key derivation */
typedef struct CK_DES_CBC_ENCRYPT_DATA_PARAMS {
    /* The IV is embedded in the struct rather than pointed to: 8 bytes here for DES. pData and
       length describe the data to be encrypted. The AES form below differs only in its 16-byte IV. */
    CK_BYTE     iv[8];
    CK_BYTE_PTR pData;
    CK_ULONG    length;
} CK_DES_CBC_ENCRYPT_DATA_PARAMS;
typedef CK_DES_CBC_ENCRYPT_DATA_PARAMS CK_PTR CK_DES_CBC_ENCRYPT_DATA_PARAMS_PTR;

typedef struct CK_AES_CBC_ENCRYPT_DATA_PARAMS {
    CK_BYTE     iv[16];
    CK_BYTE_PTR pData;
    CK_ULONG    length;
} CK_AES_CBC_ENCRYPT_DATA_PARAMS;
typedef CK_AES_CBC_ENCRYPT_DATA_PARAMS CK_PTR CK_AES_CBC_ENCRYPT_DATA_PARAMS_PTR;

typedef struct CK_AES_CTR_PARAMS {
    /* cb is a whole 16-byte counter block held by value. ulCounterBits says how many of its bits
       form the counter that advances; for example, 32 leaves the other 96 bits fixed. */
    CK_ULONG ulCounterBits;
    CK_BYTE  cb[16];
} CK_AES_CTR_PARAMS;
typedef CK_AES_CTR_PARAMS CK_PTR CK_AES_CTR_PARAMS_PTR;

/* SKIPJACK */
typedef struct CK_SKIPJACK_PRIVATE_WRAP_PARAMS {
    /* Most pointers here are paired with a length. pPrimeP and pBaseG share ulPAndGLen, pSubprimeQ
       uses ulQLen, and pRandomA uses ulRandomLen, so those lengths have to match several buffers. */
    CK_ULONG    ulPasswordLen;
    CK_BYTE_PTR pPassword;
    CK_ULONG    ulPublicDataLen;
    CK_BYTE_PTR pPublicData;
    CK_ULONG    ulPAndGLen;
    CK_ULONG    ulQLen;
    CK_ULONG    ulRandomLen;
    CK_BYTE_PTR pRandomA;
    CK_BYTE_PTR pPrimeP;
    CK_BYTE_PTR pBaseG;
    CK_BYTE_PTR pSubprimeQ;
} CK_SKIPJACK_PRIVATE_WRAP_PARAMS;
typedef CK_SKIPJACK_PRIVATE_WRAP_PARAMS CK_PTR CK_SKIPJACK_PRIVATE_WRAP_PTR;

typedef struct CK_SKIPJACK_RELAYX_PARAMS {
    /* Each old and new item is a length followed by its pointer, and the order of these pairs is
       part of the layout the module reads. */
    CK_ULONG    ulOldWrappedXLen;
    CK_BYTE_PTR pOldWrappedX;
    CK_ULONG    ulOldPasswordLen;
    CK_BYTE_PTR pOldPassword;
    CK_ULONG    ulOldPublicDataLen;
    CK_BYTE_PTR pOldPublicData;
    CK_ULONG    ulOldRandomLen;
    CK_BYTE_PTR pOldRandomA;
    CK_ULONG    ulNewPasswordLen;
    CK_BYTE_PTR pNewPassword;
    CK_ULONG    ulNewPublicDataLen;
    CK_BYTE_PTR pNewPublicData;
    CK_ULONG    ulNewRandomLen;
    CK_BYTE_PTR pNewRandomA;
} CK_SKIPJACK_RELAYX_PARAMS;
typedef CK_SKIPJACK_RELAYX_PARAMS CK_PTR CK_SKIPJACK_RELAYX_PARAMS_PTR;

/* Password based encryption */
typedef struct CK_PBE_PARAMS {
    /* pInitVector carries no length of its own, so its size follows from the chosen PBE mechanism.
       The password and salt each have an explicit length, and ulIteration is the iteration count. */
    CK_BYTE_PTR     pInitVector;
    CK_UTF8CHAR_PTR pPassword;
    CK_ULONG        ulPasswordLen;
    CK_BYTE_PTR     pSalt;
    CK_ULONG        ulSaltLen;
    CK_ULONG        ulIteration;
} CK_PBE_PARAMS;
typedef CK_PBE_PARAMS CK_PTR CK_PBE_PARAMS_PTR;

/* The saltSource and prf selectors each have a single defined value, 1; pSaltSourceData and
   pPrfData carry their data with explicit lengths. */
typedef CK_ULONG CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE;
typedef CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE CK_PTR CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE_PTR;

#define CKZ_SALT_SPECIFIED 0x00000001UL

typedef CK_ULONG CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE;
typedef CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE CK_PTR CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE_PTR;

#define CKP_PKCS5_PBKD2_HMAC_SHA1 0x00000001UL

typedef struct CK_PKCS5_PBKD2_PARAMS {
    CK_PKCS5_PBKDF2_SALT_SOURCE_TYPE           saltSource;
    CK_VOID_PTR                                pSaltSourceData;
    CK_ULONG                                   ulSaltSourceDataLen;
    CK_ULONG                                   iterations;
    CK_PKCS5_PBKD2_PSEUDO_RANDOM_FUNCTION_TYPE prf;
    CK_VOID_PTR                                pPrfData;
    CK_ULONG                                   ulPrfDataLen;
    CK_UTF8CHAR_PTR                            pPassword;
    /* Unlike the other length fields, this one is a pointer to a CK_ULONG. The caller stores the
       password length in a variable and puts that variable's address here, so the variable must
       stay valid while the parameter block is in use. */
    CK_ULONG_PTR                               ulPasswordLen;
} CK_PKCS5_PBKD2_PARAMS;
typedef CK_PKCS5_PBKD2_PARAMS CK_PTR CK_PKCS5_PBKD2_PARAMS_PTR;

/* Key wrapping */
typedef struct CK_KEY_WRAP_SET_OAEP_PARAMS {
    /* bBC is a single byte value carried alongside the optional pX data and its length ulXLen. */
    CK_BYTE     bBC;
    CK_BYTE_PTR pX;
    CK_ULONG    ulXLen;
} CK_KEY_WRAP_SET_OAEP_PARAMS;
typedef CK_KEY_WRAP_SET_OAEP_PARAMS CK_PTR CK_KEY_WRAP_SET_OAEP_PARAMS_PTR;

/* SSL 3.0 / TLS */
typedef struct CK_SSL3_RANDOM_DATA {
    /* The client and server random values each come with their own length. This block is embedded
       by value in both SSL3 parameter structs below. */
    CK_BYTE_PTR pClientRandom;
    CK_ULONG    ulClientRandomLen;
    CK_BYTE_PTR pServerRandom;
    CK_ULONG    ulServerRandomLen;
} CK_SSL3_RANDOM_DATA;

typedef struct CK_SSL3_MASTER_KEY_DERIVE_PARAMS {
    CK_SSL3_RANDOM_DATA RandomInfo;
    /* A pointer rather than an embedded value, so it refers to a CK_VERSION the caller keeps
       outside the parameter block. */
    CK_VERSION_PTR      pVersion;
} CK_SSL3_MASTER_KEY_DERIVE_PARAMS;
typedef CK_SSL3_MASTER_KEY_DERIVE_PARAMS CK_PTR CK_SSL3_MASTER_KEY_DERIVE_PARAMS_PTR;

/* Holds four object handles and two IV pointers. The IV pointers refer to buffers outside the
   struct rather than holding the bytes themselves. */
typedef struct CK_SSL3_KEY_MAT_OUT {
    CK_OBJECT_HANDLE hClientMacSecret;
    CK_OBJECT_HANDLE hServerMacSecret;
    CK_OBJECT_HANDLE hClientKey;
    CK_OBJECT_HANDLE hServerKey;
    CK_BYTE_PTR      pIVClient;
    CK_BYTE_PTR      pIVServer;
} CK_SSL3_KEY_MAT_OUT;
typedef CK_SSL3_KEY_MAT_OUT CK_PTR CK_SSL3_KEY_MAT_OUT_PTR;

typedef struct CK_SSL3_KEY_MAT_PARAMS {
    /* All three sizes are in bits, so byte lengths come from dividing by 8: a 128-bit key is 16
       bytes. */
    CK_ULONG                ulMacSizeInBits;
    CK_ULONG                ulKeySizeInBits;
    CK_ULONG                ulIVSizeInBits;
    CK_BBOOL                bIsExport;
    CK_SSL3_RANDOM_DATA     RandomInfo;
    /* Points to a CK_SSL3_KEY_MAT_OUT the caller supplies. The derived handles and IV buffers are
       reached through it; the key-material block itself does not hold them. */
    CK_SSL3_KEY_MAT_OUT_PTR pReturnedKeyMaterial;
} CK_SSL3_KEY_MAT_PARAMS;
typedef CK_SSL3_KEY_MAT_PARAMS CK_PTR CK_SSL3_KEY_MAT_PARAMS_PTR;

typedef struct CK_TLS_PRF_PARAMS {
    /* pulOutputLen is a pointer to a length the caller owns, not a length value; the WTLS PRF
       block below has the same arrangement. */
    CK_BYTE_PTR  pSeed;
    CK_ULONG     ulSeedLen;
    CK_BYTE_PTR  pLabel;
    CK_ULONG     ulLabelLen;
    CK_BYTE_PTR  pOutput;
    CK_ULONG_PTR pulOutputLen;
} CK_TLS_PRF_PARAMS;
typedef CK_TLS_PRF_PARAMS CK_PTR CK_TLS_PRF_PARAMS_PTR;

/* WTLS */
typedef struct CK_WTLS_RANDOM_DATA {
    /* Mirrors CK_SSL3_RANDOM_DATA field for field, but as a separate type it cannot be passed
       where the SSL3 form is expected without a cast. */
    CK_BYTE_PTR pClientRandom;
    CK_ULONG    ulClientRandomLen;
    CK_BYTE_PTR pServerRandom;
    CK_ULONG    ulServerRandomLen;
} CK_WTLS_RANDOM_DATA;
typedef CK_WTLS_RANDOM_DATA CK_PTR CK_WTLS_RANDOM_DATA_PTR;

typedef struct CK_WTLS_MASTER_KEY_DERIVE_PARAMS {
    /* Unlike the SSL3 block, the WTLS variants name their digest mechanism in the first field, and
       pVersion is a byte pointer rather than a CK_VERSION pointer. */
    CK_MECHANISM_TYPE   DigestMechanism;
    CK_WTLS_RANDOM_DATA RandomInfo;
    CK_BYTE_PTR         pVersion;
} CK_WTLS_MASTER_KEY_DERIVE_PARAMS;
typedef CK_WTLS_MASTER_KEY_DERIVE_PARAMS CK_PTR CK_WTLS_MASTER_KEY_DERIVE_PARAMS_PTR;

typedef struct CK_WTLS_PRF_PARAMS {
    CK_MECHANISM_TYPE DigestMechanism;
    CK_BYTE_PTR       pSeed;
    CK_ULONG          ulSeedLen;
    CK_BYTE_PTR       pLabel;
    CK_ULONG          ulLabelLen;
    CK_BYTE_PTR       pOutput;
    CK_ULONG_PTR      pulOutputLen;
} CK_WTLS_PRF_PARAMS;
typedef CK_WTLS_PRF_PARAMS CK_PTR CK_WTLS_PRF_PARAMS_PTR;

/* Holds a single MAC secret, key handle and IV pointer rather than the separate client and server
   sets of CK_SSL3_KEY_MAT_OUT. */
typedef struct CK_WTLS_KEY_MAT_OUT {
    CK_OBJECT_HANDLE hMacSecret;
    CK_OBJECT_HANDLE hKey;
    CK_BYTE_PTR      pIV;
} CK_WTLS_KEY_MAT_OUT;
typedef CK_WTLS_KEY_MAT_OUT CK_PTR CK_WTLS_KEY_MAT_OUT_PTR;

typedef struct CK_WTLS_KEY_MAT_PARAMS {
    CK_MECHANISM_TYPE       DigestMechanism;
    CK_ULONG                ulMacSizeInBits;
    CK_ULONG                ulKeySizeInBits;
    CK_ULONG                ulIVSizeInBits;
    /* A field with no counterpart in CK_SSL3_KEY_MAT_PARAMS; it sits between the size fields and
       bIsExport, so field offsets differ from the SSL3 form from here on. */
    CK_ULONG                ulSequenceNumber;
    CK_BBOOL                bIsExport;
    CK_WTLS_RANDOM_DATA     RandomInfo;
    CK_WTLS_KEY_MAT_OUT_PTR pReturnedKeyMaterial;
} CK_WTLS_KEY_MAT_PARAMS;
typedef CK_WTLS_KEY_MAT_PARAMS CK_PTR CK_WTLS_KEY_MAT_PARAMS_PTR;

/* CMS signatures */
typedef struct CK_CMS_SIG_PARAMS {
    /* certificateHandle names a certificate object. The signing and digest mechanisms are pointers
       to CK_MECHANISM structs owned by the caller. pContentType is the one pointer here without a
       paired length field. */
    CK_OBJECT_HANDLE certificateHandle;
    CK_MECHANISM_PTR pSigningMechanism;
    CK_MECHANISM_PTR pDigestMechanism;
    CK_UTF8CHAR_PTR  pContentType;
    CK_BYTE_PTR      pRequestedAttributes;
    CK_ULONG         ulRequestedAttributesLen;
    CK_BYTE_PTR      pRequiredAttributes;
    CK_ULONG         ulRequiredAttributesLen;
} CK_CMS_SIG_PARAMS;
typedef CK_CMS_SIG_PARAMS CK_PTR CK_CMS_SIG_PARAMS_PTR;

/* Simple key derivation */
typedef struct CK_KEY_DERIVATION_STRING_DATA {
    /* A byte string with its length, the parameter of the concatenate-with-data and XOR derivation
       mechanisms. */
    CK_BYTE_PTR pData;
    CK_ULONG    ulLen;
} CK_KEY_DERIVATION_STRING_DATA;
typedef CK_KEY_DERIVATION_STRING_DATA CK_PTR CK_KEY_DERIVATION_STRING_DATA_PTR;

/* A bare CK_ULONG, passed by address with ulParameterLen equal to sizeof(CK_ULONG). */
typedef CK_ULONG CK_EXTRACT_PARAMS;
typedef CK_EXTRACT_PARAMS CK_PTR CK_EXTRACT_PARAMS_PTR;

/* Key-in-place */
typedef struct CK_KIP_PARAMS {
    /* pMechanism points to a nested CK_MECHANISM, which may itself point to parameters, so the
       whole chain has to stay valid together. */
    CK_MECHANISM_PTR pMechanism;
    CK_OBJECT_HANDLE hKey;
    CK_BYTE_PTR      pSeed;
    CK_ULONG         ulSeedLen;
} CK_KIP_PARAMS;
typedef CK_KIP_PARAMS CK_PTR CK_KIP_PARAMS_PTR;

/* ------------------------------------------------------------------------ */
/* ZEMA vendor record                                                        */
/* ------------------------------------------------------------------------ */

/* Filled by C_GetCardInfo: 160 bytes, packed to 1 byte on every platform.
 * Text fields are padded with blanks and carry no NUL. */
#if !defined(_WIN32)
#  pragma pack(push, 1)
#endif
/* With 1-byte packing and a 4-byte unsigned int, the fields add up to 32 + 64 + 32 + 24 + 4 + 4 ×
   1 = 160 bytes with no padding. On Windows the file-wide pack(push, 1) already applies, which is
   why the extra push and pop are wrapped in !defined(_WIN32). */
typedef struct CK_CARD_INFO {
    CK_CHAR      moduleName[32];     /* the module's file name */
    CK_CHAR      description[64];    /* the library description */
    CK_CHAR      version[32];        /* "1.19.0.0" */
    CK_BYTE      atr[24];            /* the answer-to-reset, right-aligned after zeros */
    /* Declared unsigned int rather than CK_ULONG so it stays 4 bytes on 64-bit Linux as well as on
       Windows. A CK_ULONG here would make the record 164 bytes on 64-bit Linux. */
    unsigned int vendorFlags;        /* the vendor-information object's flag word */
    CK_BYTE      userPinInitialized; /* 1 or 0 */
    CK_BYTE      userPinState;       /* 3 normal, 2 count low, 1 final try, 0 locked or to be changed */
    CK_BYTE      soPinState;         /* 3 normal, 2 count low, 1 final try, 0 locked */
    CK_BYTE      minidriverApplication; /* 1 when the card holds the minidriver application */
} CK_CARD_INFO;
#if !defined(_WIN32)
#  pragma pack(pop)
#endif
/* Pointer type of the C_GetCardInfo output parameter; the caller owns the 160-byte record it
   points to. */
typedef CK_CARD_INFO CK_PTR CK_CARD_INFO_PTR;

/* ------------------------------------------------------------------------ */
/* Entry points                                                              */
/* ------------------------------------------------------------------------ */

typedef struct CK_FUNCTION_LIST CK_FUNCTION_LIST;
/* The struct tag is declared before its body so that the pointer types, and the
   CK_FUNCTION_LIST_PTR_PTR parameter of C_GetFunctionList, can be used in the rows expanded before
   the body is complete. */
typedef CK_FUNCTION_LIST CK_PTR CK_FUNCTION_LIST_PTR;
/* C_GetFunctionList stores the address of a function list through this double pointer, so the
   caller passes the address of a CK_FUNCTION_LIST_PTR variable. */
typedef CK_FUNCTION_LIST_PTR CK_PTR CK_FUNCTION_LIST_PTR_PTR;

/*
 * All 68 standard entry points, in function-list order, each as
 * X(name, parameters, their names), the name without its C_ prefix: C_Sign
 * is X(Sign, ...).  Expanded three times below: into the exported
 * prototypes, into the CK_C_<name> pointer typedefs and into the
 * CK_FUNCTION_LIST members; the module makes its exports from the rows.
 */
#define ZEMA_CK_FUNCTIONS(X)                                                   \
    /* General purpose */                                                      \
    X(Initialize, (CK_VOID_PTR pInitArgs),                                     \
      (pInitArgs))                                                             \
    X(Finalize, (CK_VOID_PTR pReserved),                                       \
      (pReserved))                                                             \
    X(GetInfo, (CK_INFO_PTR pInfo),                                            \
      (pInfo))                                                                 \
    X(GetFunctionList, (CK_FUNCTION_LIST_PTR_PTR ppFunctionList),              \
      (ppFunctionList))                                                        \
    /* Slot and token management */                                            \
    X(GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,           \
                    CK_ULONG_PTR pulCount),                                    \
      (tokenPresent, pSlotList, pulCount))                                     \
    X(GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo),                \
      (slotID, pInfo))                                                         \
    X(GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo),              \
      (slotID, pInfo))                                                         \
    X(GetMechanismList, (CK_SLOT_ID slotID,                                    \
                         CK_MECHANISM_TYPE_PTR pMechanismList,                 \
                         CK_ULONG_PTR pulCount),                               \
      (slotID, pMechanismList, pulCount))                                      \
    X(GetMechanismInfo, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,            \
                         CK_MECHANISM_INFO_PTR pInfo),                         \
      (slotID, type, pInfo))                                                   \
    X(InitToken, (CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,  \
                  CK_UTF8CHAR_PTR pLabel),                                     \
      (slotID, pPin, ulPinLen, pLabel))                                        \
    X(InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin,              \
                CK_ULONG ulPinLen),                                            \
      (hSession, pPin, ulPinLen))                                              \
    X(SetPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin,            \
               CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen), \
      (hSession, pOldPin, ulOldLen, pNewPin, ulNewLen))                        \
    /* Session management */                                                   \
    X(OpenSession, (CK_SLOT_ID slotID, CK_FLAGS flags,                         \
                    CK_VOID_PTR pApplication, CK_NOTIFY Notify,                \
                    CK_SESSION_HANDLE_PTR phSession),                          \
      (slotID, flags, pApplication, Notify, phSession))                        \
    X(CloseSession, (CK_SESSION_HANDLE hSession),                              \
      (hSession))                                                              \
    X(CloseAllSessions, (CK_SLOT_ID slotID),                                   \
      (slotID))                                                                \
    X(GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo), \
      (hSession, pInfo))                                                       \
    X(GetOperationState, (CK_SESSION_HANDLE hSession,                          \
                          CK_BYTE_PTR pOperationState,                         \
                          CK_ULONG_PTR pulOperationStateLen),                  \
      (hSession, pOperationState, pulOperationStateLen))                       \
    X(SetOperationState, (CK_SESSION_HANDLE hSession,                          \
                          CK_BYTE_PTR pOperationState,                         \
                          CK_ULONG ulOperationStateLen,                        \
                          CK_OBJECT_HANDLE hEncryptionKey,                     \
                          CK_OBJECT_HANDLE hAuthenticationKey),                \
      (hSession, pOperationState, ulOperationStateLen, hEncryptionKey,         \
       hAuthenticationKey))                                                    \
    X(Login, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType,               \
              CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen),                        \
      (hSession, userType, pPin, ulPinLen))                                    \
    X(Logout, (CK_SESSION_HANDLE hSession),                                    \
      (hSession))                                                              \
    /* Object management */                                                    \
    X(CreateObject, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,   \
                     CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject),         \
      (hSession, pTemplate, ulCount, phObject))                                \
    X(CopyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,       \
                   CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,               \
                   CK_OBJECT_HANDLE_PTR phNewObject),                          \
      (hSession, hObject, pTemplate, ulCount, phNewObject))                    \
    X(DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject),   \
      (hSession, hObject))                                                     \
    X(GetObjectSize, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,    \
                      CK_ULONG_PTR pulSize),                                   \
      (hSession, hObject, pulSize))                                            \
    X(GetAttributeValue, (CK_SESSION_HANDLE hSession,                          \
                          CK_OBJECT_HANDLE hObject,                            \
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),       \
      (hSession, hObject, pTemplate, ulCount))                                 \
    X(SetAttributeValue, (CK_SESSION_HANDLE hSession,                          \
                          CK_OBJECT_HANDLE hObject,                            \
                          CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),       \
      (hSession, hObject, pTemplate, ulCount))                                 \
    X(FindObjectsInit, (CK_SESSION_HANDLE hSession,                            \
                        CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount),         \
      (hSession, pTemplate, ulCount))                                          \
    X(FindObjects, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, \
                    CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount),   \
      (hSession, phObject, ulMaxObjectCount, pulObjectCount))                  \
    X(FindObjectsFinal, (CK_SESSION_HANDLE hSession),                          \
      (hSession))                                                              \
    /* Encryption */                                                           \
    X(EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,   \
                    CK_OBJECT_HANDLE hKey),                                    \
      (hSession, pMechanism, hKey))                                            \
    X(Encrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,                 \
                CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,                \
                CK_ULONG_PTR pulEncryptedDataLen),                             \
      (hSession, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen))       \
    X(EncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,           \
                      CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,          \
                      CK_ULONG_PTR pulEncryptedPartLen),                       \
      (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))       \
    X(EncryptFinal, (CK_SESSION_HANDLE hSession,                               \
                     CK_BYTE_PTR pLastEncryptedPart,                           \
                     CK_ULONG_PTR pulLastEncryptedPartLen),                    \
      (hSession, pLastEncryptedPart, pulLastEncryptedPartLen))                 \
    /* Decryption */                                                           \
    X(DecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,   \
                    CK_OBJECT_HANDLE hKey),                                    \
      (hSession, pMechanism, hKey))                                            \
    X(Decrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,        \
                CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData,                \
                CK_ULONG_PTR pulDataLen),                                      \
      (hSession, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen))       \
    X(DecryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,  \
                      CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,          \
                      CK_ULONG_PTR pulPartLen),                                \
      (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))       \
    X(DecryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart,        \
                     CK_ULONG_PTR pulLastPartLen),                             \
      (hSession, pLastPart, pulLastPartLen))                                   \
    /* Message digesting */                                                    \
    X(DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism),   \
      (hSession, pMechanism))                                                  \
    X(Digest, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,                  \
               CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,                        \
               CK_ULONG_PTR pulDigestLen),                                     \
      (hSession, pData, ulDataLen, pDigest, pulDigestLen))                     \
    X(DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,            \
                     CK_ULONG ulPartLen),                                      \
      (hSession, pPart, ulPartLen))                                            \
    X(DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey),          \
      (hSession, hKey))                                                        \
    X(DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest,           \
                    CK_ULONG_PTR pulDigestLen),                                \
      (hSession, pDigest, pulDigestLen))                                       \
    /* Signing and MACing */                                                   \
    X(SignInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,      \
                 CK_OBJECT_HANDLE hKey),                                       \
      (hSession, pMechanism, hKey))                                            \
    X(Sign, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,                    \
             CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,                       \
             CK_ULONG_PTR pulSignatureLen),                                    \
      (hSession, pData, ulDataLen, pSignature, pulSignatureLen))               \
    X(SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,              \
                   CK_ULONG ulPartLen),                                        \
      (hSession, pPart, ulPartLen))                                            \
    X(SignFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,          \
                  CK_ULONG_PTR pulSignatureLen),                               \
      (hSession, pSignature, pulSignatureLen))                                 \
    X(SignRecoverInit, (CK_SESSION_HANDLE hSession,                            \
                        CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey),   \
      (hSession, pMechanism, hKey))                                            \
    X(SignRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,             \
                    CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,                \
                    CK_ULONG_PTR pulSignatureLen),                             \
      (hSession, pData, ulDataLen, pSignature, pulSignatureLen))               \
    /* Verifying signatures and MACs */                                        \
    X(VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,    \
                   CK_OBJECT_HANDLE hKey),                                     \
      (hSession, pMechanism, hKey))                                            \
    X(Verify, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData,                  \
               CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,                     \
               CK_ULONG ulSignatureLen),                                       \
      (hSession, pData, ulDataLen, pSignature, ulSignatureLen))                \
    X(VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,            \
                     CK_ULONG ulPartLen),                                      \
      (hSession, pPart, ulPartLen))                                            \
    X(VerifyFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,        \
                    CK_ULONG ulSignatureLen),                                  \
      (hSession, pSignature, ulSignatureLen))                                  \
    X(VerifyRecoverInit, (CK_SESSION_HANDLE hSession,                          \
                          CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey), \
      (hSession, pMechanism, hKey))                                            \
    X(VerifyRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,      \
                      CK_ULONG ulSignatureLen, CK_BYTE_PTR pData,              \
                      CK_ULONG_PTR pulDataLen),                                \
      (hSession, pSignature, ulSignatureLen, pData, pulDataLen))               \
    /* Dual-function cryptographic operations */                               \
    X(DigestEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,     \
                            CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,    \
                            CK_ULONG_PTR pulEncryptedPartLen),                 \
      (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))       \
    X(DecryptDigestUpdate, (CK_SESSION_HANDLE hSession,                        \
                            CK_BYTE_PTR pEncryptedPart,                        \
                            CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,    \
                            CK_ULONG_PTR pulPartLen),                          \
      (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))       \
    X(SignEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,       \
                          CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,      \
                          CK_ULONG_PTR pulEncryptedPartLen),                   \
      (hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen))       \
    X(DecryptVerifyUpdate, (CK_SESSION_HANDLE hSession,                        \
                            CK_BYTE_PTR pEncryptedPart,                        \
                            CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,    \
                            CK_ULONG_PTR pulPartLen),                          \
      (hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen))       \
    /* Key management */                                                       \
    X(GenerateKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,   \
                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,              \
                    CK_OBJECT_HANDLE_PTR phKey),                               \
      (hSession, pMechanism, pTemplate, ulCount, phKey))                       \
    X(GenerateKeyPair, (CK_SESSION_HANDLE hSession,                            \
                        CK_MECHANISM_PTR pMechanism,                           \
                        CK_ATTRIBUTE_PTR pPublicKeyTemplate,                   \
                        CK_ULONG ulPublicKeyAttributeCount,                    \
                        CK_ATTRIBUTE_PTR pPrivateKeyTemplate,                  \
                        CK_ULONG ulPrivateKeyAttributeCount,                   \
                        CK_OBJECT_HANDLE_PTR phPublicKey,                      \
                        CK_OBJECT_HANDLE_PTR phPrivateKey),                    \
      (hSession, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,    \
       pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey,           \
       phPrivateKey))                                                          \
    X(WrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,       \
                CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,          \
                CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen),       \
      (hSession, pMechanism, hWrappingKey, hKey, pWrappedKey,                  \
       pulWrappedKeyLen))                                                      \
    X(UnwrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,     \
                  CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,    \
                  CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,        \
                  CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),      \
      (hSession, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen,     \
       pTemplate, ulAttributeCount, phKey))                                    \
    X(DeriveKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,     \
                  CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate,       \
                  CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey),      \
      (hSession, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey))    \
    /* Random number generation */                                             \
    X(SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed,              \
                   CK_ULONG ulSeedLen),                                        \
      (hSession, pSeed, ulSeedLen))                                            \
    X(GenerateRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData,     \
                       CK_ULONG ulRandomLen),                                  \
      (hSession, RandomData, ulRandomLen))                                     \
    /* Legacy parallel function management */                                  \
    X(GetFunctionStatus, (CK_SESSION_HANDLE hSession),                         \
      (hSession))                                                              \
    X(CancelFunction, (CK_SESSION_HANDLE hSession),                            \
      (hSession))                                                              \
    /* Slot events */                                                          \
    X(WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot,                 \
                         CK_VOID_PTR pReserved),                               \
      (flags, pSlot, pReserved))

/* Exported prototypes. */
#define ZEMA_CK_DECLARE_PROTOTYPE(name, args, names) \
    CK_DECLARE_FUNCTION(CK_RV, C_##name) args;
/* First expansion of the rows: each becomes an exported prototype. For example, X(Logout,
   (CK_SESSION_HANDLE hSession), (hSession)) gives `CK_EXPORT_SPEC CK_RV CK_CALL_SPEC
   C_Logout(CK_SESSION_HANDLE hSession);`. The third column, the bare argument names, is ignored
   here. The macro is undefined right afterwards so its name can be reused for the vendor rows. */
ZEMA_CK_FUNCTIONS(ZEMA_CK_DECLARE_PROTOTYPE)
#undef ZEMA_CK_DECLARE_PROTOTYPE

/* Pointer types CK_C_Initialize ... CK_C_WaitForSlotEvent. */
#define ZEMA_CK_DECLARE_POINTER_TYPE(name, args, names) \
    typedef CK_DECLARE_FUNCTION_POINTER(CK_RV, CK_C_##name) args;
ZEMA_CK_FUNCTIONS(ZEMA_CK_DECLARE_POINTER_TYPE)
#undef ZEMA_CK_DECLARE_POINTER_TYPE

struct CK_FUNCTION_LIST {
    /* version comes first and the members follow in row order. Callers compiled against this
       struct reach each entry point by its offset, so inserting or reordering a row in
       ZEMA_CK_FUNCTIONS moves every later member and breaks callers built against the old order. */
    CK_VERSION version;
/* Defined inside the struct body, which the preprocessor allows. C_Sign's row yields the member
   `CK_C_Sign C_Sign;`, typed by the pointer typedef from the previous expansion. */
#define ZEMA_CK_DECLARE_MEMBER(name, args, names) CK_C_##name C_##name;
    /* With 68 pointer members after the 2-byte version, a packed Windows build takes 2 + 68 × 4 =
       274 bytes in 32-bit mode and 2 + 68 × 8 = 546 in 64-bit mode. On 64-bit Linux, version is
       padded to 8 bytes, giving 8 + 544 = 552. */
    ZEMA_CK_FUNCTIONS(ZEMA_CK_DECLARE_MEMBER)
#undef ZEMA_CK_DECLARE_MEMBER
};

/* ------------------------------------------------------------------------ */
/* ZEMA vendor entry points (exported, not part of CK_FUNCTION_LIST)         */
/* ------------------------------------------------------------------------ */

/*
 * C_ResetPIN: ulType 0 unblocks the SO PIN and 1 the user PIN, each with the
 * code in pKey; 2 unblocks the user PIN by challenge-response with the
 * 24-byte key in pKey.  C_ResetPINCR is type 2 alone; C_ChangeCRKey takes two
 * 24-byte keys.  Rows as in ZEMA_CK_FUNCTIONS.
 */
#define ZEMA_CK_VENDOR_FUNCTIONS(X)                                            \
    X(ResetPIN, (CK_SESSION_HANDLE hSession, CK_ULONG ulType,                  \
                 CK_BYTE_PTR pKey, CK_ULONG ulKeyLen, CK_BYTE_PTR pNewPin,     \
                 CK_ULONG ulNewPinLen),                                        \
      (hSession, ulType, pKey, ulKeyLen, pNewPin, ulNewPinLen))                \
    X(ResetPINCR, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pKey,               \
                   CK_ULONG ulKeyLen, CK_BYTE_PTR pNewPin,                     \
                   CK_ULONG ulNewPinLen),                                      \
      (hSession, pKey, ulKeyLen, pNewPin, ulNewPinLen))                        \
    X(ChangeCRKey, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOldKey,           \
                    CK_ULONG ulOldKeyLen, CK_BYTE_PTR pNewKey,                 \
                    CK_ULONG ulNewKeyLen),                                     \
      (hSession, pOldKey, ulOldKeyLen, pNewKey, ulNewKeyLen))                  \
    X(GetCardInfo, (CK_SESSION_HANDLE hSession, CK_CARD_INFO_PTR pInfo),       \
      (hSession, pInfo))

/* The same prototype macro as for the standard rows, defined again because it was undefined after
   that expansion; it is undefined once more after the vendor rows. */
#define ZEMA_CK_DECLARE_PROTOTYPE(name, args, names) \
    CK_DECLARE_FUNCTION(CK_RV, C_##name) args;
/* The vendor rows get exported prototypes but no pointer typedefs and no CK_FUNCTION_LIST members.
   A caller reaches C_ResetPIN, C_ResetPINCR, C_ChangeCRKey and C_GetCardInfo by their exported
   symbol names, not through the table returned by C_GetFunctionList. */
ZEMA_CK_VENDOR_FUNCTIONS(ZEMA_CK_DECLARE_PROTOTYPE)
#undef ZEMA_CK_DECLARE_PROTOTYPE

#ifdef __cplusplus
} /* extern "C" */
#endif

#if defined(_WIN32)
#  pragma pack(pop)
#endif

#endif /* ZEMA_CRYPTOKI_PKCS11_H */
