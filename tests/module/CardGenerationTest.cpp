// The card's key-generation value: the seventh byte of its generation file,
// taken only when the file's eighth byte seals the first seven with the
// module's check value. A card that says it has no such file, or gives
// other bytes alike twice, has no sound file; one that does not answer for
// the file tells nothing.
#include <gtest/gtest.h>

#include <memory>

#include "card/ZEMA_Card.h"
#include "sim/images/Images.h"
#include "tests/support/ModuleFixture.h"
#include "tests/support/ScriptedCard.h"
#include "token/TokenSlot.h"

namespace {

class CardGenerationTest : public ModuleFixture {
protected:
    std::uint8_t GenerationOf(std::shared_ptr<sim::CardPeer> card) {
        Readers().Clear();
        Readers().InsertCard("Reader A", std::move(card));
        TokenSlot slot(ProfileOf(Edition::Porvid), 4096, "Reader A");
        slot.SetCardObject(std::make_unique<ZEMA_Card>(slot.GetReaderName().c_str()));
        return slot.ReadCardGeneration();
    }
    // A card whose generation file holds the given bytes.
    static std::shared_ptr<ScriptedCard> WithFile(const std::string& fileHex) {
        auto card = std::make_shared<ScriptedCard>("3B 80 80 01 01");
        card->Answer("00 A4 00 0C", "9000");
        card->Answer("00 A4 01 0C 02 DF 09", "9000");
        card->Answer("00 A4 02 0C 02 80 45", "9000");
        card->Answer("00 B0 00 00 00", fileHex + " 9000");
        return card;
    }
};

TEST_F(CardGenerationTest, Generation_is_read_only_from_a_file_sealed_with_the_check_value) {
    // The simulated ZEMA 4.0 card carries a sealed file of generation 2.
    EXPECT_EQ(GenerationOf(std::shared_ptr<sim::CardPeer>(sim::MakeCard("porvid-z4"))), 2);
    // 47 45 4E 00 00 00 | 03 | check: the XOR of 5A 45 4D 41 and the first seven bytes.
    EXPECT_EQ(GenerationOf(WithFile("47454E000000 03 5C")), 3);
    EXPECT_EQ(GenerationOf(WithFile("47454E000000 03 5D")), 255);  // wrong seal
    EXPECT_EQ(GenerationOf(WithFile("47454E000000 03")), 255);     // seven bytes
    EXPECT_EQ(GenerationOf(WithFile("47454E000000 03 5C 00")), 255);
    // A card without the file, or without its directory.
    auto noFile = WithFile("47454E000000 03 5C");
    noFile->Answer("00 A4 02 0C 02 80 45", "6A82");
    EXPECT_EQ(GenerationOf(noFile), TokenSlot::kNoGenerationFile);
    auto noDirectory = WithFile("47454E000000 03 5C");
    noDirectory->Answer("00 A4 01 0C 02 DF 09", "6A82");
    EXPECT_EQ(GenerationOf(noDirectory), TokenSlot::kNoGenerationFile);
}

TEST_F(CardGenerationTest, A_card_that_does_not_answer_for_the_file_tells_no_generation) {
    // Refusals other than "no such file", at the selections or the read.
    for (const char* command : {"00 A4 00 0C", "00 A4 01 0C 02 DF 09", "00 A4 02 0C 02 80 45", "00 B0 00 00 00"}) {
        SCOPED_TRACE(command);
        auto refused = WithFile("47454E000000 02 5D");
        refused->Answer(command, "6982");
        EXPECT_EQ(GenerationOf(refused), TokenSlot::kGenerationUntold);
    }
    // A card that answers nothing it is asked.
    EXPECT_EQ(GenerationOf(std::make_shared<ScriptedCard>("3B 80 80 01 01")), TokenSlot::kGenerationUntold);
    // A selection answered with data.
    auto withData = WithFile("47454E000000 02 5D");
    withData->Answer("00 A4 01 0C 02 DF 09", "DEADBEEF 9000");
    EXPECT_EQ(GenerationOf(withData), TokenSlot::kGenerationUntold);
}

}  // namespace
