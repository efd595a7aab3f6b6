// The simulated ZEMA card: an ISO 7816-4/-8 command interpreter over a card
// image (answer-to-reset, file system, PINs and keys).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "sim/CardPeer.h"
#include "sim/engine/Apdu.h"
#include "sim/engine/FileSystem.h"
#include "sim/engine/KeyRecords.h"

namespace sim {

using TraceSink = std::function<void(const std::string& line)>;

// The key GENERATE ASYMMETRIC KEY PAIR puts in the place of `old`: one on
// the curve given (a DER object identifier), or, with none, of old's type
// and size. Nothing: a fresh random key, as without a maker.
using KeyMaker = std::function<std::optional<CardKey>(const CardKey& old, const Bytes& curveOid)>;

struct CardOptions {
    bool transport = false;      // the user PIN waits in its transport state
    std::string transportPin;    // overrides the image's transport value when not empty
    TraceSink trace;             // receives "> command" and "< response" lines in hex
    KeyMaker generatedKeys;      // keys known in advance, for runs that must repeat exactly
};

// Where a PIN lives: the DF holding it and its reference.
struct PinLocation {
    std::vector<std::uint16_t> path;  // FIDs below the MF; empty for the MF
    std::uint8_t ref = 0;
};

// A card kind described as data.
struct CardImage {
    std::string kind;
    std::string description;
    Bytes atr;
    std::unique_ptr<File> mf;
    std::size_t totalMemory = 80000;
    Bytes listAnswer06;                 // answer to the proprietary list query 06
    std::uint16_t crKeyFid = 0x4352;    // challenge-response key file under the MF (record 1)
    std::uint8_t crKeyRef = 0x01;
    PinLocation userPin;                // the PIN the transport option applies to
    bool oddRecordInstructions = true;  // READ/UPDATE RECORD with B3/DD and DO 54
};

// Secure messaging sits between the transport and the interpreter once a
// device authentication has established session keys.
class SecureMessaging {
public:
    virtual ~SecureMessaging() = default;
    // Unwraps a protected command; on failure sets the status word to answer.
    virtual std::optional<Command> Unwrap(const Command& protectedCommand, std::uint16_t& sw) = 0;
    virtual Response Wrap(const Response& plain) = 0;
};

class Card : public CardPeer {
public:
    explicit Card(CardImage image, CardOptions options = {});
    ~Card() override;

    Bytes Atr() const override { return image_.atr; }
    Bytes Transmit(const Bytes& command) override;
    void Reset() override;

    const std::string& Kind() const { return image_.kind; }
    File& Mf() { return *image_.mf; }
    void SetTrace(TraceSink sink) { options_.trace = std::move(sink); }
    void SetSecureMessaging(std::unique_ptr<SecureMessaging> sm) { sm_ = std::move(sm); }
    // The secure messaging that device authentication began; null outside it.
    const SecureMessaging* CurrentSecureMessaging() const { return sm_.get(); }

    // Mutable state (files, PINs, keys) as text, and back; LoadState leaves
    // the card unchanged and answers false when the text does not fit.
    std::string SaveState() const;
    bool LoadState(const std::string& text);
    // The card's image as it stands now (its files, PINs and keys as they
    // are), for another card to begin from: a quicker way than the text.
    CardImage ImageNow() const;

    std::size_t FreeMemory() const;

private:
    struct Channel {
        bool open = false;
        File* df = nullptr;
        File* ef = nullptr;
        int currentRecord = 0;
        int seSign = -1, seDecipher = -1, seVerify = -1, seAuthPublic = -1, seAuthPrivate = -1;
        void ClearEnvironment() { seSign = seDecipher = seVerify = seAuthPublic = seAuthPrivate = -1; }
    };

    Response Dispatch(const std::uint8_t* bytes, std::size_t length);
    Response Execute(Channel& ch, int channelNumber, const Command& c, bool proprietary);

    Response ManageChannel(int channelNumber, const Command& c);
    Response Select(Channel& ch, const Command& c);
    static bool BinaryAddress(const Command& c, int& sfi, std::size_t& offset);
    Response ReadBinary(Channel& ch, const Command& c);
    Response UpdateBinary(Channel& ch, const Command& c);
    Response ReadRecord(Channel& ch, const Command& c);
    Response UpdateRecord(Channel& ch, const Command& c);
    Response AppendRecord(Channel& ch, const Command& c);
    Response SearchRecord(Channel& ch, const Command& c);
    Response CreateFile(Channel& ch, const Command& c);
    File* AddressedFile(Channel& ch, const Command& c, std::uint16_t& sw);
    Response DeleteFile(Channel& ch, const Command& c);
    Response SetLifeCycle(Channel& ch, const Command& c);
    Response Verify(Channel& ch, const Command& c);
    Response ChangeReferenceData(Channel& ch, const Command& c);
    Response ResetRetryCounter(Channel& ch, const Command& c);
    Response GetChallenge(const Command& c);
    Response ExternalAuthenticate(Channel& ch, const Command& c);
    Response ManageSecurityEnvironment(Channel& ch, const Command& c);
    Response PerformSecurityOperation(Channel& ch, const Command& c);
    Response GenerateKeyPair(Channel& ch, const Command& c);
    Response InternalAuthenticate(Channel& ch, const Command& c);
    Response DeviceExternalAuthenticate(Channel& ch, const Command& c);
    Response VerifyCertificate(Channel& ch, const Command& c);
    Response ProprietaryList(Channel& ch, const Command& c);
    Response PutKey(Channel& ch, const Command& c);

    // Helpers
    File* EfForCommand(Channel& ch, int sfi, std::uint16_t& sw);
    bool Allowed(const File& f, std::uint8_t ins) const;
    // Allowed, and for an internal EF named by its access rules.
    bool Readable(const File& f, std::uint8_t ins) const;
    bool Satisfied(const File& scope, const Condition& c) const;
    bool RefSatisfied(const File& scope, std::uint8_t ref) const;
    std::pair<File*, Pin*> FindPin(File* df, std::uint8_t ref) const;
    std::optional<ResolvedKey> FindKey(File* df, int ref) const;
    int DefaultKey(File* df, bool sign) const;
    void ForgetFile(File* f);
    File* ResolvePath(const std::vector<std::uint16_t>& path) const;

    CardImage image_;
    CardOptions options_;
    std::shared_ptr<SecureMessaging> sm_;
    Channel channels_[4];
    std::set<std::pair<const File*, std::uint8_t>> verifiedPins_;
    std::set<std::uint8_t> authenticatedKeys_;
    Bytes challenge_;
    // Device authentication: public keys learnt from verified certificates
    // (until reset), and the card's half of the key exchange.
    std::map<std::uint8_t, CardKey> certifiedKeys_;
    Bytes kIcc_, rndIfd_;
};

}  // namespace sim
