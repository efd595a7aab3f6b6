/*
 * Simulates a PIN-pad reader's control channel: Install routes the reader's control calls to
 * Control, which logs each call, applies any scripted failure, then answers by code from the
 * feature list, properties, PIN verification, key queue or PACE answers.
 */
#include "tests/support/PinPadReader.h"

namespace {
constexpr plat::DWORD kFeatureRequest = plat::ScardCtlCode(3400);
constexpr std::size_t kVerifyStructureSize = 23;
}  // namespace

void PinPadReader::Install(const std::string& reader) {
    // The handler keeps this pointer, so the object must outlive the reader's use of it.
    sim::SimReaders::Instance().SetControlHandler(
        reader, [this](plat::DWORD code, const sim::Bytes& in, sim::Bytes& out) { return Control(code, in, out); });
}

std::vector<sim::Bytes> PinPadReader::CallsTo(plat::DWORD code) const {
    std::vector<sim::Bytes> out;
    for (const Call& c : calls)
        if (c.code == code) out.push_back(c.in);
    return out;
}

plat::LONG PinPadReader::Control(plat::DWORD code, const sim::Bytes& in, sim::Bytes& out) {
    // Logged before the failure check, so CallsTo also shows calls that failed.
    calls.push_back({code, in});
    auto failure = failures.find(code);
    if (failure != failures.end()) return failure->second;

    if (code == kFeatureRequest) {
        if (rawFeatureList) {
            out = featureList;
        } else {
            for (std::uint8_t tag : features) {
                const plat::DWORD c = CodeOf(tag);
                // Each entry is the tag, the length 4, then the code big-endian: tag 0x06 gives 06
                // 04 42 33 00 06.
                out.insert(out.end(), {tag, 4, static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
                                       static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)});
            }
        }
        return plat::SCARD_S_SUCCESS;
    }
    if (code == CodeOf(0x12)) {
        out = properties;
        return plat::SCARD_S_SUCCESS;
    }
    if (code == CodeOf(0x06)) {
        out = VerifyTypedPin(in);
        return plat::SCARD_S_SUCCESS;
    }
    if (code == CodeOf(0x01)) {
        // START only stores the result; FINISH returns it without clearing it, and before any
        // START it is empty.
        pendingAnswer_ = VerifyTypedPin(in);
        return plat::SCARD_S_SUCCESS;
    }
    if (code == CodeOf(0x02)) {
        out = pendingAnswer_;
        return plat::SCARD_S_SUCCESS;
    }
    if (code == CodeOf(0x05)) {
        std::uint8_t key = idleKey;
        if (!keys.empty()) {
            key = keys.front();
            keys.pop_front();
        }
        out = {key};
        return plat::SCARD_S_SUCCESS;
    }
    if (code == CodeOf(0x20)) {
        // The first byte selects the PACE function; any other value succeeds with an empty answer.
        if (in.empty()) return plat::SCARD_E_INVALID_PARAMETER;
        if (in[0] == 0x01) {
            if (paceCapabilitiesError != 0) return paceCapabilitiesError;
            out = paceCapabilities;
        } else if (in[0] == 0x02) {
            if (paceEstablishError != 0) return paceEstablishError;
            out = paceEstablishAnswer;
        }
        return plat::SCARD_S_SUCCESS;
    }
    return plat::SCARD_E_UNSUPPORTED_FEATURE;
}

// A reader checks the structure, sends VERIFY with the typed PIN and
// answers with the card's status word.
sim::Bytes PinPadReader::VerifyTypedPin(const sim::Bytes& structure) {
    if (structure.size() != kVerifyStructureSize) return {0x6B, 0x80};
    if (!card) return scriptedAnswer;
    // Bytes 19 to 22 hold the command header; the length byte and the typed PIN follow, so
    // "123456" adds 06 and its six characters.
    sim::Bytes apdu(structure.begin() + 19, structure.end());  // 00 20 00 ref
    apdu.push_back(static_cast<std::uint8_t>(typedPin.size()));
    apdu.insert(apdu.end(), typedPin.begin(), typedPin.end());
    sim::Bytes answer = card->Transmit(apdu);
    // Only the trailing status word is kept; any response data is dropped.
    if (answer.size() > 2) answer.erase(answer.begin(), answer.end() - 2);
    return answer;
}
