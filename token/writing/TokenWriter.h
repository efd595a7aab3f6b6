// The token's writer: everything that changes what the card holds, made for
// one call on the context the token slot hands it (WriteContext.h). The
// slot checks the session and delegates; the writer's work is split by area,
// one file each:
//
//   TokenWriter.cpp               object creation and its routes, copying,
//                                 destruction's entry
//   TokenWriter_Certificates.cpp  certificates into a CA place or a key pair
//   TokenWriter_DataObjects.cpp   data objects of the data-object application
//   TokenWriter_KeyImport.cpp     RSA and EC keys imported into key positions
//   TokenWriter_KeyGeneration.cpp key-pair generation: the search for a free
//                                 pair and the card's regeneration of it
//   TokenWriter_Destruction.cpp   the card file or record behind an object
//                                 cleared or deleted
//   ContainerFiles.cpp            the card's minidriver container data kept
//                                 in step
//
// Every write is judged on the card's answer, and the objects in memory
// change only after the card took it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "profiles/AppProfile.h"
#include "token/writing/ContainerFiles.h"
#include "token/writing/WriteContext.h"

class CKO_KeyCert_Bundle;

class TokenWriter {
public:
    explicit TokenWriter(WriteContext& context) : context_(context) {}

    // ---- Object management (TokenWriter.cpp) ----
    // Certificates go into the places the applications have for them, keys
    // and data objects to the routes below.
    CK_RV CreateObject(CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object);
    // A key pair's certificate copied into the first open certificate slot of
    // the pair whose public key matches; the caller's template is for the
    // slot to apply to the copy.
    CK_RV CopyObject(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR newObject);
    CK_RV DestroyObject(CK_OBJECT_HANDLE object);

    // ---- Data objects written to the card (TokenWriter_DataObjects.cpp) ----
    CK_RV CreateDataObject(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object);

    // ---- Key import (TokenWriter_KeyImport.cpp) ----
    // The key goes into a key position of an application the token's
    // profiles describe; the object made is filed into its key bundle.
    CK_RV ImportRsaKey(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object);
    CK_RV ImportEcKey(const CK_ATTRIBUTE* templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object);
    // The 18 RSA mechanisms an imported key's entry allows.
    static void SetRsaKeyMechanisms(KeyEntry& entry);

    // ---- Key-pair generation (TokenWriter_KeyGeneration.cpp) ----
    // The card's key generation in which the card generates a pair anew.
    static constexpr std::uint8_t kSecondKeyGeneration = 2;
    // After the slot's checks (session, mechanism listed, the card's key
    // generation known): a key pair of the card that has no certificate yet
    // and matches both templates is handed out; in the second key
    // generation the card first generates a new pair in its place. A pair
    // generated so is not taken again while this token lives.
    CK_RV GenerateKeyPair(CK_MECHANISM_TYPE mechanism, std::uint8_t generation, CK_ATTRIBUTE_PTR publicTemplate,
                          CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                          CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey);

private:
    // A certificate into a known CA place, or into a key pair's certificate
    // slot (TokenWriter_Certificates.cpp).
    CK_RV WriteCaCertificate(const std::vector<std::uint8_t>& value, const std::vector<std::uint8_t>& label,
                             CK_OBJECT_HANDLE_PTR object);
    CK_RV WritePairCertificate(const std::vector<std::uint8_t>& value, const std::vector<std::uint8_t>& label,
                               CK_OBJECT_HANDLE_PTR object);
    // The card file or record behind the object cleared or deleted, then the
    // object gone (TokenWriter_Destruction.cpp).
    CK_RV DestroyTokenObject(CK_OBJECT_HANDLE object);
    CK_RV DestroyStandAloneCertificate(CK_OBJECT_HANDLE handle);
    CK_RV DestroyDataObject(CK_OBJECT_HANDLE handle);
    // A key pair's certificate and keys; keyReference receives the card
    // reference that retires the pair's key description once it is empty
    // (a ZEMA 4.0 private key sees to its description itself). The container
    // data that names a certificate or key goes before it, and comes back
    // when the card will not delete it.
    CK_RV DestroyPairCertificate(CKO_KeyCert_Bundle& pair, CK_OBJECT_HANDLE handle, std::uint8_t& keyReference);
    CK_RV DestroyPublicKey(CKO_KeyCert_Bundle& pair, std::uint8_t& keyReference);
    CK_RV DestroyPrivateKey(CKO_KeyCert_Bundle& pair);
    // A pair's certificate gone from memory as it is gone from the card: its
    // file back to the pair as an open slot with the certificate's label,
    // and the pair's CKA_ID what a new detection gives it.
    void OpenCertificatePlace(CKO_KeyCert_Bundle& pair, CK_OBJECT_HANDLE handle);

    // The CKA_ID a new detection gives the pair, which a certificate's write
    // or destruction gives it at once (TokenWriter_Destruction.cpp).
    std::vector<std::uint8_t> PairIdAsRead(const CKO_KeyCert_Bundle& pair) const;

    // The container data of the card for one call (ContainerFiles.h); null
    // without a card object.
    std::unique_ptr<ContainerFiles> Containers() const;

    WriteContext& context_;
};
