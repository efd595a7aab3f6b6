// The token's writer: everything that changes what the card holds, made for
// one call on the context the token slot hands it (WriteContext.h). The
// slot checks the session and delegates; the writer's work is split by area,
// one file each:
//
//   TokenWriter.cpp               object creation and its routes, copying,
//                                 destruction's entry
//   TokenWriter_Certificates.cpp  certificates into a CA place or a key pair
//   TokenWriter_DataObjects.cpp   data objects of the data-object application
//   TokenWriter_KeyImport.cpp     RSA and EC keys imported into key positions,
//                                 by routes of their own (KeyImport*.h):
//                                 the template's values, the key positions,
//                                 the card-write primitives, the key-recovery
//                                 application, the ZEMA 3.0 RSA route, the
//                                 ZEMA 4.0 routes, the ECC-card route and the
//                                 imported key objects
//   TokenWriter_KeyGeneration.cpp key-pair generation: the search for a free
//                                 pair and the card's regeneration of it
//   TokenWriter_Destruction.cpp   the card file or record behind an object
//                                 cleared or deleted
//   ContainerFiles.cpp            the card's minidriver container data kept
//                                 in step
//
// Every write is judged on the card's answer, and the objects in memory
// change only after the card took it.
//
// The token's objects are this process's cache of the card, which other
// applications write to as well. Before a write or destruction acts on a
// place it confirms on the card that the place holds what the objects say
// (PlaceCheck.h); where the card differs, the work stops before it writes
// (kCardDiffers), and the entry of the call (CreateObject, DestroyObject,
// GenerateKeyPair) answers for what the card holds now, in one place
// (AnswerForTheCard): the application is read again; a creation then runs
// once more on what the card shows (into the next free place, or failing as
// it fails there), writing over nothing the first look did not show; a
// destruction answers that the handle no longer names the object
// (CKR_OBJECT_HANDLE_INVALID).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "profiles/AppProfile.h"
#include "token/writing/ContainerFiles.h"
#include "token/writing/PlaceCheck.h"
#include "token/writing/WriteContext.h"

class CKO_Certificate;
class CKO_KeyCert_Bundle;
class ZEMA_Card;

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
    // The templates looked at whole, at the entry of the call, before the
    // card is asked anything (its key generation included): each well
    // formed (TemplateReader::CheckWellFormed), and neither asks for a
    // session object (CKA_TOKEN false: CKR_TEMPLATE_INCONSISTENT), as the
    // pair handed out is the card's.
    static CK_RV CheckGenerationTemplates(const CK_ATTRIBUTE* publicTemplate, CK_ULONG publicCount,
                                          const CK_ATTRIBUTE* privateTemplate, CK_ULONG privateCount);
    // After the slot's checks (session, mechanism listed, the card's key
    // generation known): a key pair of the card that has no certificate yet
    // and matches both templates is handed out; in the second key
    // generation the card first generates a new pair in its place. A pair
    // generated so is not taken again while this token lives.
    CK_RV GenerateKeyPair(CK_MECHANISM_TYPE mechanism, std::uint8_t generation, CK_ATTRIBUTE_PTR publicTemplate,
                          CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                          CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey);

    // What the work answers when the card differs at the place it was to
    // act on (the application noted in differing_); it never leaves the
    // writer.
    static constexpr CK_RV kCardDiffers = PlaceCheck::kCardDiffers;

private:
    // ---- The card differs from the token (TokenWriter.cpp) ----
    // The verdict of a check of the place in the application: CKR_OK when
    // the place holds what the token shows; kCardDiffers (the application
    // noted for AnswerForTheCard) when it does not; CKR_FUNCTION_FAILED when
    // the card did not tell.
    CK_RV Confirmed(PlaceCheck::Verdict verdict, const std::vector<std::uint8_t>& aid);
    // What a call answers for work that answered rv: rv itself, unless the
    // card differed. Then the application is read again, and the answer is
    // that of the work run once more (again) on what the card shows now;
    // without again (a destruction) CKR_OBJECT_HANDLE_INVALID.
    CK_RV AnswerForTheCard(CK_RV rv, const std::function<CK_RV()>& again);
    // The second run of a creation after the card differed: a place that
    // holds an object the first look did not show is not written over.
    bool SecondLook() const { return secondLook_; }
    // The public key of the pair as its application keeps it, to confirm
    // before the pair is written to (PlaceCheck::PairKeyOf).
    std::optional<PlaceCheck::PublicKeyPlace> PairKey(const CKO_KeyCert_Bundle& pair) const;
    CK_RV Create(CK_ATTRIBUTE_PTR templ, CK_ULONG count, CK_OBJECT_HANDLE_PTR object);
    CK_RV GenerateOnce(CK_MECHANISM_TYPE mechanism, std::uint8_t generation, CK_ATTRIBUTE_PTR publicTemplate,
                       CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate, CK_ULONG privateCount,
                       CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey);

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
    // The master file, the application and its EF fid selected, and what
    // the EF holds checked (holds): CKR_OK, kCardDiffers (an EF not there
    // holds nothing the token shows), or CKR_FUNCTION_FAILED.
    CK_RV SelectedHolding(ZEMA_Card& card, const std::vector<std::uint8_t>& aid, std::uint16_t fid,
                          const std::function<PlaceCheck::Verdict(PlaceCheck&)>& holds);
    // The pair's application selected and its public key checked where the
    // card may hold another by now (its file left selected then).
    CK_RV SelectedKeyOf(ZEMA_Card& card, const CKO_KeyCert_Bundle& pair);
    // A key pair's certificate is still the one the token shows, in its
    // file or record (SelectedHolding's answers); its file is left selected.
    CK_RV PairCertificateHeld(const CKO_KeyCert_Bundle& pair, const CKO_Certificate& certificate);
    // A pair's certificate lies in a record of its file: ZEMA 4.0 cards but
    // in the RVX edition and on ECC tokens.
    bool CertificateInRecord(bool zema4Card) const;

    // The CKA_ID a new detection gives the pair, which a certificate's write
    // or destruction gives it at once (TokenWriter_Destruction.cpp).
    std::vector<std::uint8_t> PairIdAsRead(const CKO_KeyCert_Bundle& pair) const;

    // The container data of the card for one call (ContainerFiles.h); null
    // without a card object.
    std::unique_ptr<ContainerFiles> Containers() const;

    WriteContext& context_;
    std::vector<std::uint8_t> differing_;  // the application where the card differed
    bool secondLook_ = false;
};
