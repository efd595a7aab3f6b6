// The card terminal over PC/SC. The static helpers need no card object: each
// works on a temporary system-scope context of its own, except the wait that
// is given a context to block on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "card/Terminal.h"
#include "platform/Pcsc.h"

class Terminal_PCSC : public Terminal {
public:
    // Establishes a user-scope context; a failure leaves it 0 and the later
    // PC/SC calls report their own codes.
    Terminal_PCSC();
    ~Terminal_PCSC();

    bool IsReaderAvailable() override;
    bool IsCardPresent() override;
    plat::LONG ConnectOwnReader() override;
    plat::LONG Connect(const char* readerName) override;
    plat::LONG Disconnect(plat::DWORD disposition) override;
    plat::LONG DisconnectLeave() override;
    plat::LONG BeginTransaction() override;
    plat::LONG EndTransaction() override;
    plat::LONG ResetCard() override;
    plat::LONG Cancel() override;
    std::unique_ptr<plat::SCARD_READERSTATEA> GetReaderState(const char* readerName) override;
    std::unique_ptr<plat::SCARD_READERSTATEA> GetOwnReaderState() override;
    plat::LONG GetAttrib(plat::DWORD attributeId, std::vector<std::uint8_t>& buffer) override;
    // With PIN-pad use off (SetPinPadEnabled) these ask the reader nothing.
    bool GetPinPadFeatures(std::uint32_t& verifyStart, std::uint32_t& verifyFinish,
                           std::uint32_t& keyPolling, std::uint32_t& minPinLength,
                           std::uint32_t& maxPinLength, std::uint32_t& entryValidation) override;
    plat::LONG PinPadVerify(std::uint8_t pinReference, bool pinBlock) override;
    plat::LONG PinPadVerifyDefault(std::uint8_t pinReference) override;
    plat::LONG Status(plat::DWORD& state, plat::DWORD& protocol,
                      std::vector<std::uint8_t>& atr) override;
    plat::LONG Transmit(const std::uint8_t* command, plat::DWORD length,
                        std::vector<std::uint8_t>& response, std::uint16_t* statusWord) override;

    // A gate that every exchange passes while it is set, before anything is
    // sent: an answer other than SCARD_S_SUCCESS stops the exchange with that
    // code, and nothing reaches the card. The token layer sets one to begin
    // a call's transaction at the call's first command (a call that sends
    // none makes no PC/SC call for it), and to send nothing to a card that
    // the beginning found gone or replaced. Null: no gate.
    using ExchangeGate = std::function<plat::LONG()>;
    void SetExchangeGate(ExchangeGate gate) { exchangeGate = std::move(gate); }

    plat::SCARDCONTEXT GetContext() const { return context; }
    // The reader's state as the last connection attempt found it before it
    // connected (without SCARD_STATE_CHANGED); 0 when it could not be read.
    plat::DWORD GetStateBeforeConnect() const { return stateBeforeConnect; }
    plat::SCARDHANDLE GetCardHandle() const { return card; }
    // How many times an exchange found the card reset by another
    // application and reconnected to it.
    unsigned ResetsNoticed() const { return resetsNoticed; }
    // Whether PC/SC itself failed on this terminal since it was made: a
    // connection refused by the service, a reader state that could not be
    // read, an exchange that did not reach the card or brought no answer
    // back. Refusals that the reader's state explains (no card, a mute card,
    // a card held exclusively) and the card's own status words do not count.
    // Such failures pass: a card being inserted, reset or powered, or swapped.
    bool HadTransportFault() const { return transportFault; }
    // How many such failures there were.
    unsigned TransportFaults() const { return transportFaults; }
    // How many exchanges were attempted on this terminal, and whether the
    // card answered the last one: an answer shows the card was there.
    std::uint64_t Exchanges() const { return exchanges; }
    bool LastExchangeAnswered() const { return lastExchangeAnswered; }
    // Whether the reader's PIN pad may be used ("PinPad" setting); on by default.
    void SetPinPadEnabled(bool enabled) { pinPadEnabled = enabled; }
    // Asks the reader for its PACE capabilities and, when it offers a
    // channel, establishes one with the given card access number. True when
    // the last request sent succeeded; false without EXECUTE_PACE.
    bool ProbePaceChannel(std::string_view cardAccessNumber);

    // Reader listing: a null buffer asks for the size of the multi-string.
    // On any failure the length is set to 0. Returns the PC/SC code.
    static plat::LONG ListReaders(char* buffer, plat::DWORD* length);
    static std::uint32_t CountReaders();
    // The names PC/SC lists, in its order; empty when there is none or the
    // list cannot be read.
    static std::vector<std::string> ListReaderNames();
    // The same on the caller's context, which it keeps for later calls.
    static std::vector<std::string> ListReaderNamesIn(plat::SCARDCONTEXT context);
    // True when PC/SC lists a reader of exactly this name.
    static bool IsReaderListed(const char* name);
    // True when the listed reader holds a card that is neither absent nor
    // mute. A reader whose state cannot be read holds no card.
    static bool IsCardInReader(const char* name);
    static plat::LONG WaitForStatusChange(plat::SCARD_READERSTATEA* states, plat::DWORD count,
                                          plat::DWORD timeout);
    static plat::LONG WaitForStatusChangeIn(plat::SCARD_READERSTATEA* states, plat::DWORD count,
                                            plat::DWORD timeout, plat::SCARDCONTEXT context);
    // A new system-scope context that the caller keeps and releases; 0 when none.
    static plat::SCARDCONTEXT EstablishSystemContext();

    // The receive buffer of one exchange.
    static constexpr plat::DWORD kReceiveBufferSize = 4096;

protected:
    plat::LONG ConnectPoweringUp(const char* readerName);

    // What the reader answered to a control request without input: its PC/SC
    // code and bytes. The reader's feature list and property list do not
    // change while a connection lasts: each is asked once per connection.
    struct ReaderAnswer {
        bool asked = false;
        plat::LONG rv = 0;
        std::vector<std::uint8_t> bytes;
    };
    const ReaderAnswer& FeatureList();
    const ReaderAnswer& PropertyList(std::uint32_t code);
    // What is kept of a connection goes with it: the reader's answers and
    // the answer-to-reset. A reset keeps the reader's answers.
    void ForgetConnection();
    void ForgetAnswerToReset() { atrKnown = false; }

    plat::SCARDCONTEXT context = 0;
    plat::SCARDHANDLE card = 0;
    plat::DWORD shareMode = plat::SCARD_SHARE_SHARED;
    bool pinPadEnabled = true;
    plat::DWORD stateBeforeConnect = 0;
    bool transportFault = false;
    unsigned transportFaults = 0;
    unsigned resetsNoticed = 0;
    std::uint64_t exchanges = 0;
    bool lastExchangeAnswered = false;
    ReaderAnswer featureAnswer;
    ReaderAnswer propertyAnswer;
    // The card's answer-to-reset as the reader state showed it, kept while
    // connected (ZEMA_Card::GetAtr).
    std::vector<std::uint8_t> atr;
    bool atrKnown = false;
    // Between BeginTransaction and EndTransaction, whatever PC/SC answered:
    // a transaction that a reset by another application kept from beginning
    // is begun after the reconnection.
    bool transactionWanted = false;
    // The service granted the transaction wanted: one a reset found in the
    // middle of it is still held, and is not begun a second time (a service
    // that counts them would keep the card locked after the call's end).
    bool transactionHeld = false;
    // How many transactions begun and not ended; only the outermost reaches
    // the service.
    unsigned transactionDepth = 0;
    ExchangeGate exchangeGate;
};
