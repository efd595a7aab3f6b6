// A card pulled at any step of detection and loading takes every object of
// it along: the slot keeps no store, profile or vendor object of the old
// card, and the calls go on without it.
#include "tests/detection/LoadedObjects.h"

namespace {

class CardRemovalTest : public LoadedObjectsTest {
protected:
    // Detection, then a search that loads every key: the commands they send.
    int CommandsOfAFullLoad(const char* kind) {
        Readers().Clear();
        Start(kind);
        Find(Open());
        const int commands = Commands();
        C_Finalize(nullptr);
        return commands;
    }
    static void ExpectNothingOfTheCard() {
        EXPECT_TRUE(Slot().State().Stores().empty());
        EXPECT_TRUE(Slot().State().Profiles().empty());
        EXPECT_TRUE(Slot().State().VendorObjects().empty());
        EXPECT_FALSE(Slot().IsTokenPresent());
    }
};

TEST_F(CardRemovalTest, A_card_pulled_at_each_step_of_loading_leaves_nothing_behind) {
    for (const char* kind : {"porvid-z3-full", "porvid-z3-ext", "porvid-z4", "porvid-ecc", "rvx-z4"}) {
        SCOPED_TRACE(kind);
        const int total = CommandsOfAFullLoad(kind);
        ASSERT_GT(total, 20);
        for (int n = 1; n <= total; ++n) {
            SCOPED_TRACE(n);
            Readers().Clear();
            SetTestEdition(testsupport::EditionOf(kind));
            Readers().AddReader(kReader);
            Readers().InsertCard(kReader, std::shared_ptr<sim::CardPeer>(sim::MakeCard(kind)));
            Readers().RemoveCardAfter(kReader, n);
            ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
            if (Readers().CardIn(kReader) == nullptr) {
                // Gone during detection.
                ExpectNothingOfTheCard();
            } else {
                CK_SESSION_HANDLE h = 0;
                ASSERT_EQ(C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
                const CK_RV rv = C_FindObjectsInit(h, nullptr, 0);
                // Gone during the search's loading: the token and its session with it.
                ASSERT_EQ(Readers().CardIn(kReader), nullptr);
                EXPECT_EQ(rv, CKR_SESSION_HANDLE_INVALID);
                ExpectNothingOfTheCard();
                EXPECT_EQ(C_FindObjectsInit(h, nullptr, 0), CKR_SESSION_HANDLE_INVALID);
            }
            CK_TOKEN_INFO info;
            EXPECT_EQ(C_GetTokenInfo(kSlot, &info), CKR_TOKEN_NOT_PRESENT);
            ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
        }
    }
}

}  // namespace
