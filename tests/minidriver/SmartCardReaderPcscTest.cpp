// The minidriver reader on a borrowed connection, and the PC/SC calls it is
// built on, against the simulated readers.
#include <gtest/gtest.h>

#include <cstring>

#include "minidriver/MdPcscCalls.h"
#include "minidriver/MdResults.h"
#include "minidriver/SmartCardReaderPCSC.h"
#include "tests/minidriver/MdTestSupport.h"

namespace {

using namespace plat;
using mdtest::Bytes;
using mdtest::FromHex;
using mdtest::kReader;
using mdtest::ToHex;

class SmartCardReaderPcscTest : public mdtest::MdSimTest {
protected:
    veltrix::SmartCardReaderPCSC Borrowing() { return veltrix::SmartCardReaderPCSC(MdConfig(), context_, handle_); }
};

// A borrowed handle gives the reader no reader name, so the name-based calls fail with
// SCARD_E_NO_READERS_AVAILABLE and make no PC/SC call, while transactions and transmits still go
// straight to the borrowed handle.
TEST_F(SmartCardReaderPcscTest, a_reader_on_a_borrowed_handle_has_no_name_yet_works_on_the_handle) {
    Insert(mdtest::Answering("6A0B9000"));
    // These snapshots are taken before the reader is built, so the equality checks below show that
    // neither the constructor nor the failed name calls added a service call or a connect.
    const int calls = Readers().ServiceCalls();
    const int connects = Readers().Counters(kReader).connects;
    veltrix::SmartCardReaderPCSC reader(MdConfig(), context_, handle_);
    EXPECT_FALSE(reader.IsConnected());
    char name[64] = "x";
    EXPECT_EQ(reader.GetReaderName(name, sizeof name), SCARD_E_NO_READERS_AVAILABLE);
    EXPECT_EQ(reader.Connect(), SCARD_E_NO_READERS_AVAILABLE);
    EXPECT_FALSE(reader.IsConnected());
    EXPECT_EQ(Readers().ServiceCalls(), calls) << "no PC/SC call for a reader without a name";
    EXPECT_EQ(Readers().Counters(kReader).connects, connects);

    // The simulation counts open transactions per reader. Reading 1 here and 0 after
    // EndTransaction shows that both calls reached the borrowed handle.
    EXPECT_EQ(reader.BeginTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(Readers().OpenTransactions(kReader), 1);
    const std::uint8_t select[] = {0x00, 0xA4, 0x00, 0x0C};
    std::uint8_t response[16];
    DWORD length = sizeof response;
    std::uint16_t sw = 0;
    // The card answers 6A0B9000, which Transmit splits into the two data bytes in response (length
    // 2) and the last two bytes as sw 0x9000.
    EXPECT_EQ(reader.Transmit(select, sizeof select, response, &length, &sw), SCARD_S_SUCCESS);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(ToHex(response, 2), "6A0B");
    EXPECT_EQ(sw, 0x9000);
    EXPECT_EQ(reader.EndTransaction(), SCARD_S_SUCCESS);
    EXPECT_EQ(Readers().OpenTransactions(kReader), 0);
    // Sent() lists the commands the simulation received, so exactly this one command went out,
    // unchanged.
    EXPECT_EQ(mdtest::MdSimTest::Sent(), std::vector<std::string>{"00A4000C"});
}

// A reader with zero context and zero handle still answers Status with a fixed ATR, SCARD_SPECIFIC
// and T=1.
TEST_F(SmartCardReaderPcscTest, status_is_the_fixed_mavik_image_even_without_a_card) {
    veltrix::SmartCardReaderPCSC reader(MdConfig(), 0, 0);
    DWORD state = 0, protocol = 0;
    std::uint8_t atr[40];
    DWORD length = sizeof atr;
    ASSERT_EQ(reader.Status(&state, &protocol, atr, &length), SCARD_S_SUCCESS);
    EXPECT_EQ(state, SCARD_SPECIFIC);
    EXPECT_EQ(protocol, SCARD_PROTOCOL_T1);
    // The expected ATR is 23 bytes long, as the too-small-buffer case below confirms.
    EXPECT_EQ(ToHex(atr, length), "3B9FB68131FE8D006405FF040131C073F701D300900046");
    // The buffer's capacity counts.
    length = 22;
    // The buffer is filled with 0xEE so that the check below shows a 22-byte capacity leaves the
    // buffer unwritten, while length is set to the 23 bytes needed.
    std::memset(atr, 0xEE, sizeof atr);
    EXPECT_EQ(reader.Status(&state, &protocol, atr, &length), SCARD_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 23u);
    EXPECT_EQ(atr[0], 0xEE);
    // A null ATR buffer or a null length pointer is refused, so there is no null-buffer size query
    // for Status.
    EXPECT_EQ(reader.Status(&state, &protocol, nullptr, &length), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(reader.Status(&state, &protocol, atr, nullptr), SCARD_E_INVALID_PARAMETER);
}

// Each row of the Transmit table gives the simulated card's answer in hex and the response
// capacity passed in length. It also gives the result code, returned length and status word
// expected.
struct ExchangeCase {
    const char* what;
    const char* answer;
    DWORD capacity;
    LONG rv;
    DWORD length;
    std::uint16_t sw;
};

// "0102039000" is three data bytes and 9000. A capacity of 3 fits exactly, while a capacity of 2
// fails with SCARD_E_INSUFFICIENT_BUFFER and length 0 but still sets sw. An answer shorter than
// two bytes has no status word and gives SCARD_F_INTERNAL_ERROR.
const ExchangeCase kExchanges[] = {
    {"status word alone", "6282", 16, SCARD_S_SUCCESS, 0, 0x6282},
    {"data and status word", "0102039000", 16, SCARD_S_SUCCESS, 3, 0x9000},
    {"data filling the buffer", "0102039000", 3, SCARD_S_SUCCESS, 3, 0x9000},
    {"data larger than the buffer", "0102039000", 2, SCARD_E_INSUFFICIENT_BUFFER, 0, 0x9000},
    {"one byte", "90", 16, SCARD_F_INTERNAL_ERROR, 0, 0},
    {"nothing", "", 16, SCARD_F_INTERNAL_ERROR, 0, 0},
};

TEST_F(SmartCardReaderPcscTest, transmit_splits_the_answer_into_data_and_status_word) {
    for (const ExchangeCase& c : kExchanges) {
        SCOPED_TRACE(c.what);
        // Each row starts from a cleared simulation with the reader added again, so one row's card
        // and counters do not carry into the next.
        Readers().Clear();
        Readers().AddReader(kReader);
        Insert(mdtest::Answering(c.answer));
        auto reader = Borrowing();
        const std::uint8_t command[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
        std::uint8_t response[16] = {};
        DWORD length = c.capacity;
        std::uint16_t sw = 0;
        EXPECT_EQ(reader.Transmit(command, sizeof command, response, &length, &sw), c.rv);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(sw, c.sw);
        // The reader only borrows the connection, so the loop itself disconnects the fixture's
        // handle, releases its context and sets both back to zero before the next Insert.
        SCardDisconnect(handle_, SCARD_LEAVE_CARD);
        SCardReleaseContext(context_);
        handle_ = 0;
        context_ = 0;
    }
}

// A zero command length or a null command pointer is refused with SCARD_E_INVALID_PARAMETER before
// anything reaches the card, so the transmit counter stays at 0.
TEST_F(SmartCardReaderPcscTest, transmit_refuses_an_empty_command_without_sending) {
    Insert(mdtest::Answering());
    auto reader = Borrowing();
    const std::uint8_t command[] = {0x00};
    DWORD length = 4;
    EXPECT_EQ(reader.Transmit(command, 0, nullptr, &length, nullptr), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(reader.Transmit(nullptr, 4, nullptr, &length, nullptr), SCARD_E_INVALID_PARAMETER);
    EXPECT_EQ(Readers().Counters(kReader).transmits, 0);
}

// With handle 0, both transactions report SCARD_E_NO_SMARTCARD, while Cancel and Disconnect
// succeed. QueryReader gives 1, there is no PIN pad, and the attribute and PIN-pad calls return
// kMdNotImplemented.
TEST_F(SmartCardReaderPcscTest, without_a_card_handle_transactions_answer_no_smartcard) {
    veltrix::SmartCardReaderPCSC reader(MdConfig(), 0, 0);
    EXPECT_EQ(reader.BeginTransaction(), SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(reader.EndTransaction(), SCARD_E_NO_SMARTCARD);
    EXPECT_EQ(reader.Cancel(), SCARD_S_SUCCESS);
    EXPECT_EQ(reader.Disconnect(SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
    EXPECT_EQ(reader.QueryReader(), 1);
    EXPECT_FALSE(reader.HasPinPad());
    DWORD length = 4;
    std::uint8_t buffer[4];
    EXPECT_EQ(reader.GetAttrib(0x10100, buffer, &length), kMdNotImplemented);
    EXPECT_EQ(reader.VerifyPinPad(0x81, 0), kMdNotImplemented);
    EXPECT_EQ(reader.ModifyPinPad(0x81, 0), kMdNotImplemented);
}

// DisconnectLeaveCard ends the borrowed connection and zeroes the reader's handle, after which
// BeginTransaction fails as it does with no card.
TEST_F(SmartCardReaderPcscTest, disconnect_lets_the_handle_go) {
    Insert(mdtest::Answering());
    auto reader = Borrowing();
    EXPECT_EQ(reader.DisconnectLeaveCard(), SCARD_S_SUCCESS);
    EXPECT_EQ(reader.CardHandle(), 0u);
    EXPECT_EQ(reader.BeginTransaction(), SCARD_E_NO_SMARTCARD);
    handle_ = 0;  // gone with the reader's disconnect
}

// MdReaderInList matches whole names only, so a prefix, a longer name and the empty string all
// count as not listed.
TEST_F(SmartCardReaderPcscTest, reader_list_calls_name_what_pcsc_lists) {
    Readers().AddReader("Md Reader 2");
    EXPECT_EQ(MdReaderInList(kReader), SCARD_S_SUCCESS);
    EXPECT_EQ(MdReaderInList("Md Reader 2"), SCARD_S_SUCCESS);
    EXPECT_EQ(MdReaderInList("Md Reade"), SCARD_E_NO_READERS_AVAILABLE);
    EXPECT_EQ(MdReaderInList("Md Reader 23"), SCARD_E_NO_READERS_AVAILABLE);
    EXPECT_EQ(MdReaderInList(""), SCARD_E_NO_READERS_AVAILABLE);

    // Listing takes two calls. A null buffer returns the needed size, then the list comes back as
    // NUL-terminated names followed by one more NUL that closes the list.
    DWORD size = 0;
    ASSERT_EQ(MdListReaders(nullptr, &size), SCARD_S_SUCCESS);
    std::vector<char> list(size);
    ASSERT_EQ(MdListReaders(list.data(), &size), SCARD_S_SUCCESS);
    EXPECT_EQ(std::string(list.data(), size), std::string("Md Reader\0Md Reader 2\0\0", size));

    // With the service unavailable, listing fails and reports size 0, the name check finds nothing
    // and the status change answers SCARD_E_NOT_READY.
    Readers().SetServiceAvailable(false);
    size = 100;
    EXPECT_NE(MdListReaders(list.data(), &size), SCARD_S_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(MdReaderInList(kReader), SCARD_E_NO_READERS_AVAILABLE);
    SCARD_READERSTATEA state = {};
    EXPECT_EQ(MdReaderStatusChange(kReader, &state), SCARD_E_NOT_READY);
}

TEST_F(SmartCardReaderPcscTest, reader_state_is_asked_afresh_for_the_named_reader) {
    Insert(mdtest::Answering());
    SCARD_READERSTATEA state;
    // The state is filled with 0xAB so that the checks show each field tested is set by the call
    // rather than kept from the caller: the reader name, null user data, SCARD_STATE_UNAWARE as
    // the current state and the present flag in the event state.
    std::memset(&state, 0xAB, sizeof state);
    ASSERT_EQ(MdReaderStatusChange(kReader, &state), SCARD_S_SUCCESS);
    EXPECT_STREQ(state.szReader, kReader);
    EXPECT_EQ(state.pvUserData, nullptr);
    EXPECT_EQ(state.dwCurrentState, SCARD_STATE_UNAWARE);
    EXPECT_NE(state.dwEventState & SCARD_STATE_PRESENT, 0u);
    EXPECT_EQ(MdReaderStatusChange(kReader, nullptr), SCARD_E_INVALID_PARAMETER);
}

}  // namespace
