// What every write and destruction confirms on the card before it acts on a
// place. A process's objects are its cache of the card, and other
// applications write to the card too: a certificate place the token shows
// free may hold another application's certificate by now, an object the
// token shows may have been destroyed and its place written anew, a key
// pair's key generated or imported again. So, inside the call's own
// transaction, the place is read where the write has selected it anyway
// and compared with what the token's objects say it holds:
//   - a free certificate place still holds no whole certificate;
//   - a certificate or data object to replace or destroy is still those
//     bytes;
//   - a key pair a write goes to (a certificate for it, a key joining it, a
//     public key destroyed or generated anew in it) still holds the public
//     key the token shows, and a private key to destroy is still the key the
//     card uses under its reference; keys the card keeps fixed are not read.
// Each check reads at most two commands' worth. A place that differs is
// the writer's to answer for (TokenWriter.h): the application is read
// again, and nothing is written on what the token did not show. A check
// whose answers do not tell what the place holds (an answer lost, cut
// short or refused, or a read of what no such place holds, as 9000 after
// bytes of no use) is Unknown: the call fails before it writes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "cryptoki/pkcs11.h"
#include "token/KeySelection.h"

class CKO_Data;
class CKO_KeyCert_Bundle;
class ZEMA_Card;
struct AppProfile;

class PlaceCheck {
public:
    using Bytes = std::vector<std::uint8_t>;
    // Holds: the place is as the token shows it. Differs: it is not.
    // Unknown: the card gave no answer that tells.
    enum class Verdict { Holds, Differs, Unknown };
    // What the writer's work answers when the card differs at the place it
    // was to act on (TokenWriter::kCardDiffers); it never leaves the writer.
    static constexpr CK_RV kCardDiffers = CKR_VENDOR_DEFINED | 0x5A32;

    // Where and how a key pair's public key lies on the card, and its value
    // as the token shows it: an RSA modulus (without leading zero bytes) or
    // an EC point.
    struct PublicKeyPlace {
        enum class Form {
            Record,         // a record of DER: RSAPublicKey, or an EC subjectPublicKeyInfo
            ModulusRecord,  // the modulus in record 1 of its file, the exponent in record 2
            File,           // a transparent file: subjectPublicKeyInfo, 7F49 template or RSAPublicKey
        };
        Form form = Form::File;
        std::uint16_t fid = 0;
        std::uint8_t record = 0;
        bool rsa = true;
        Bytes value;
    };
    // The pair's public key as its application keeps it, where the card may
    // hold another by now: none for a pair without a public key object, for
    // a key the card keeps fixed (CKA_MODIFIABLE false) unless it is one the
    // card generates anew (generatedAnew), or one whose value the token does
    // not show.
    static std::optional<PublicKeyPlace> PairKeyOf(const CKO_KeyCert_Bundle& pair, const AppProfile* profile,
                                                   bool eccCard, bool rvxSlot, bool generatedAnew = false);
    // What was read from the key's place (its record, or its file) holds the
    // key.
    static Verdict PublicKeyIn(const Bytes& read, const PublicKeyPlace& key);

    // What the start of a certificate place holds, as read there: a whole
    // certificate; what a free place holds (nothing, the zero byte a
    // clearing, a new file or a write cut after its first command leaves,
    // or the beginning of a certificate that is not whole, as a record
    // write cut between its pieces leaves it); or neither, which no place
    // holds (an answer of no use).
    enum class PlaceContent { Certificate, Free, Neither };
    static PlaceContent ContentOf(const Bytes& read);

    explicit PlaceCheck(ZEMA_Card& card) : card_(card) {}

    // The EF just selected (selected: the card said it is there; a file not
    // there holds nothing) starts with the certificate; empty: a free
    // place. What no place holds tells nothing (Unknown).
    Verdict CertificateFile(bool selected, const Bytes& certificate);
    // The record of the certificate file just selected, alike; a record to
    // hold the token's certificate is told by its first piece and its last
    // (the signature over all between), two reads however long it is.
    Verdict CertificateRecord(std::uint8_t record, const Bytes& certificate);
    // The data-object file just selected holds the data object: what
    // loading would read from it is the object's label as the card gave it,
    // application, object identifier and value.
    Verdict DataObject(const CKO_Data& object);
    // The public key in its file of the application selected (the file is
    // selected here).
    Verdict PublicKey(const PublicKeyPlace& key);
    // A private key of the application selected, as the card uses it: the
    // key its confirmation names (KeySelection.h) under its reference. A key
    // that cannot change holds; one that nothing tells differs; a card that
    // does not tell it leaves it unknown.
    Verdict PrivateKey(std::uint8_t reference, const KeyConfirmation& confirmation);

private:
    Verdict Certificate(const Bytes& read, const Bytes& certificate) const;

    ZEMA_Card& card_;
};
