// Lazy loading: a search loads the keys its template can match, guided by
// the key-information records; later searches load the rest, never an object
// twice and never with the same card reads again.
#include <set>

#include "detection/TokenDetector.h"
#include "sim/images/Builder.h"
#include "tests/support/CardReads.h"
#include "tests/detection/LoadedObjects.h"

namespace {

using cardreads::ReadsIn;
using cardreads::Repeated;

const Bytes kExt = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x0D, 0x01};
const Bytes kMscp = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x0C, 0x01};
const Bytes kPorvid = {0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02};

CK_ATTRIBUTE Label(const char* text) {
    return {CKA_LABEL, const_cast<char*>(text), static_cast<CK_ULONG>(std::strlen(text))};
}

class LazyLoadingTest : public LoadedObjectsTest {
protected:
    // The key-entry indexes (from 1) of the pairs in the store of an application.
    std::vector<int> LoadedKeys(const Bytes& aid) {
        std::vector<int> keys;
        const ApplicationStore* store = Slot().Objects().FindApplicationStore(aid.data(), aid.size());
        if (store == nullptr) return keys;
        for (const auto& bundle : store->Bundles()) keys.push_back(bundle->GetKeyEntryIndex());
        return keys;
    }
    // A search, and the reads it sent to the card.
    Handles FindReading(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> templ, std::vector<std::string>& reads) {
        Readers().ClearTrace(kReader);
        Handles found = Find(h, std::move(templ));
        reads = ReadsIn(Readers().Trace(kReader));
        return found;
    }
};

TEST_F(LazyLoadingTest, A_search_by_label_loads_the_keys_whose_labels_begin_so) {
    Start("porvid-z4");
    const CK_SESSION_HANDLE h = Open();
    EXPECT_EQ(Find(h, {Label("PuK.ICC.WQ2.RSA")}), Handles{0xDF070202});
    EXPECT_EQ(LoadedKeys(kMscp), std::vector<int>{2});
    EXPECT_TRUE(LoadedKeys(kExt).empty());
    EXPECT_FALSE(Slot().State().Card().allObjectsLoaded);

    // The beginning of the private labels: every MSCP key the records name,
    // none of the Ext. application.
    Find(h, {Label("PrK.ICC.WQ")});
    EXPECT_EQ(LoadedKeys(kMscp), (std::vector<int>{2, 1, 3, 4, 5, 7, 8}));
    EXPECT_TRUE(LoadedKeys(kExt).empty());

    // A certificate label loads its key too.
    EXPECT_EQ(Find(h, {Label("EF.C.ICC.EX17.ECC")}), Handles{0xDF080111});
    EXPECT_EQ(LoadedKeys(kExt), std::vector<int>{17});

    // The rest with an empty template; then everything is loaded.
    Find(h);
    EXPECT_EQ(LoadedKeys(kExt), (std::vector<int>{17, 1, 2, 3}));
    EXPECT_TRUE(Slot().State().Card().allObjectsLoaded);
}

TEST_F(LazyLoadingTest, A_search_that_matches_no_key_loads_nothing_and_leaves_the_token_to_load) {
    Start("porvid-z4");
    const CK_SESSION_HANDLE h = Open();
    const CK_BBOOL yes = CK_TRUE;
    for (const auto& templ : {std::vector<CK_ATTRIBUTE>{Label("no such key")},
                              std::vector<CK_ATTRIBUTE>{{CKA_DERIVE, const_cast<CK_BBOOL*>(&yes), 1}, Label("PuK.ICC.WQ1")}}) {
        EXPECT_EQ(Find(h, templ), Handles{});
        EXPECT_TRUE(LoadedKeys(kMscp).empty());
        EXPECT_TRUE(LoadedKeys(kExt).empty());
        EXPECT_FALSE(Slot().State().Card().allObjectsLoaded);
        // Asked again, it has nothing to send to the card.
        const int before = Commands();
        Find(h, templ);
        EXPECT_EQ(Commands(), before);
    }
    // Usage flags: the MSCP keys that derive are its EC keys.
    Find(h, {{CKA_DERIVE, const_cast<CK_BBOOL*>(&yes), 1}, Label("PrK.ICC.WQ")});
    EXPECT_EQ(LoadedKeys(kMscp), (std::vector<int>{5, 7, 8}));
    Find(h);
    EXPECT_EQ(LoadedKeys(kMscp), (std::vector<int>{5, 7, 8, 1, 2, 3, 4}));
}

TEST_F(LazyLoadingTest, Searches_never_show_an_object_twice_nor_read_a_file_again) {
    for (const char* kind : {"porvid-z4", "porvid-z3-ext", "porvid-z3-full", "rvx-z4", "porvid-ecc"}) {
        SCOPED_TRACE(kind);
        Readers().Clear();
        Start(kind);
        const CK_SESSION_HANDLE h = Open();
        std::vector<std::string> allReads, reads;
        const CK_BBOOL yes = CK_TRUE;
        const std::vector<std::vector<CK_ATTRIBUTE>> searches = {
            {Label("PuK.ICC.WQ2.RSA")}, {Label("Ext. Public Encryption Key 2")}, {Label("Ext. Certificate 5")},
            {{CKA_SIGN, const_cast<CK_BBOOL*>(&yes), 1}}, {Label("PuK.ICC.EX1")}, {}, {}, {Label("Porvid")}};
        for (const auto& templ : searches) {
            FindReading(h, templ, reads);
            allReads.insert(allReads.end(), reads.begin(), reads.end());
        }
        EXPECT_EQ(Repeated(allReads), std::vector<std::string>{});
        // Once everything is loaded a search sends nothing to the card.
        const int before = Commands();
        Find(h, {Label("PrK")});
        EXPECT_EQ(Commands(), before);

        LogIn();
        const Handles all = Find(h);
        EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(all.begin(), all.end()).size(), all.size());
        for (const auto& store : Slot().State().Stores()) {
            std::set<int> entries;
            for (const auto& bundle : store->Bundles())
                EXPECT_TRUE(entries.insert(bundle->GetKeyEntryIndex()).second) << bundle->GetKeyEntryIndex();
        }
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(LazyLoadingTest, Detection_and_a_full_load_read_each_file_once) {
    for (const char* kind : {"porvid-z3", "porvid-z3-full", "porvid-z3-ext", "porvid-z4", "mavik-z3", "mavik-z4",
             "porvid-ecc", "porvid-ecc13", "rvx-z4", "rvx-z3"}) {
        SCOPED_TRACE(kind);
        Readers().Clear();
        Start(kind);
        Find(Open());
        EXPECT_EQ(Repeated(ReadsIn(Readers().Trace(kReader))), std::vector<std::string>{});
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

// A full load reads what the card holds: certificate files up to the end of
// their DER element, never their zero padding nor a piece past the end of a
// file (which the card answers with 6B00 or 6282 and no data); and the
// commands of the whole load stay within what porvid-z3 needs.
TEST_F(LazyLoadingTest, A_full_load_reads_no_byte_past_what_the_files_hold) {
    for (const char* kind : {"porvid-z3", "porvid-z3-full", "porvid-z3-ext", "porvid-z4", "mavik-z3", "mavik-z4",
             "porvid-ecc", "porvid-ecc13", "rvx-z4", "keydir", "vemo-rsa", "vemo-ecc"}) {
        SCOPED_TRACE(kind);
        Readers().Clear();
        Start(kind);
        Find(Open());
        const std::vector<std::string> trace = Readers().Trace(kReader);
        for (std::size_t i = 0; i + 1 < trace.size(); ++i) {
            if (trace[i].compare(0, 6, "> 00B0") != 0 && trace[i].compare(0, 6, "> 01B0") != 0) continue;
            EXPECT_NE(trace[i + 1], "< 6B00") << trace[i];
            EXPECT_NE(trace[i + 1], "< 6282") << trace[i];
            // A read of a whole piece of zero bytes is padding.
            EXPECT_EQ(trace[i + 1].find(std::string(2 * 256, '0')), std::string::npos) << trace[i];
        }
        if (std::string(kind) == "porvid-z3") {
            EXPECT_LE(Commands(), 62);
        }
        // Detection selects the master file once for the identification
        // file and EF.DIR, which lie under it (the Vemo slot profile selects
        // it again as the step before its application).
        if (std::string(kind).rfind("vemo-", 0) != 0) {
            EXPECT_LE(std::count(trace.begin(), trace.end(), "> 00A4000C"), 1);
        }
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(LazyLoadingTest, Zema3_ext_keys_are_loaded_once_over_several_searches) {
    // Key 3 has no key-information record; key 2 is loaded by the first
    // search. Neither may come again with the second.
    Start("porvid-z3-ext");
    const CK_SESSION_HANDLE h = Open();
    LogIn();
    Find(h, {Label("Ext. Private Encryption Key 2")});
    EXPECT_EQ(LoadedKeys(kExt), (std::vector<int>{2, 3}));
    Find(h, {Label("Ext. Private Encryption Key 5")});
    EXPECT_EQ(LoadedKeys(kExt), (std::vector<int>{2, 3, 5}));
    Find(h);
    EXPECT_EQ(LoadedKeys(kExt), (std::vector<int>{2, 3, 5, 1, 4}));
    const Handles all = Find(h);
    EXPECT_EQ(std::set<CK_OBJECT_HANDLE>(all.begin(), all.end()).size(), all.size());
}

TEST_F(LazyLoadingTest, An_application_that_cannot_be_selected_is_tried_again) {
    // The first SELECT by name of the search fails: on the Porvid card the
    // selection before the pass, on the Ext. card the one before the
    // key-information records, whose key 4 only they show.
    for (const auto& [kind, aid, keys] :
        {std::tuple<const char*, Bytes, std::vector<int>>{"porvid-z3", kPorvid, {1, 2, 3, 4}},
            {"porvid-z3-ext", kExt, {1, 2, 3, 5, 4}}}) {
        SCOPED_TRACE(kind);
        Readers().Clear();
        Start(kind);
        const CK_SESSION_HANDLE h = Open();
        sim::InjectedFault fault;
        fault.ins = 0xA4;
        fault.p1 = 0x04;
        fault.sw = 0x6A82;
        Readers().InjectFault(kReader, fault);
        Find(h);
        EXPECT_FALSE(Slot().State().Card().allObjectsLoaded);
        Find(h);
        EXPECT_TRUE(Slot().State().Card().allObjectsLoaded);
        EXPECT_EQ(LoadedKeys(aid), keys);
        ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    }
}

TEST_F(LazyLoadingTest, Key_information_records_are_read_up_to_record_254) {
    // A key-information file that answers every record number.
    auto image = sim::MakeImage("porvid-z3-ext");
    sim::File& keyInfo = *image->mf->FindByName(kExt)->Child(0x5349);
    keyInfo.records.resize(300, Bytes{0x01, 0x02, 0x03});
    keyInfo.maxRecords = 300;
    StartWith(CardFrom(std::move(image)), Edition::Porvid);
    // A reader that kept asking would find the card gone at last.
    Readers().RemoveCardAfter(kReader, 2000);
    std::vector<std::string> reads;
    FindReading(Open(), {}, reads);
    std::size_t keyInfoReads = 0;
    for (const auto& r : reads)
        if (r.find("/5349/") != std::string::npos) ++keyInfoReads;
    EXPECT_EQ(keyInfoReads, 254u);
    EXPECT_NE(Readers().CardIn(kReader), nullptr);
    // The keys the records before the filler name are loaded.
    EXPECT_EQ(LoadedKeys(kExt), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST_F(LazyLoadingTest, Template_values_that_cannot_be_read_match_no_key) {
    Start("porvid-z3-ext");
    const CK_SESSION_HANDLE h = Open();
    LogIn();
    std::unique_ptr<CK_BYTE[]> empty(new CK_BYTE[0]);
    const std::vector<std::vector<CK_ATTRIBUTE>> templates = {
        {{CKA_LABEL, nullptr, 10}},
        {{CKA_SIGN, nullptr, 1}},
        {{CKA_DECRYPT, empty.get(), 0}},
        {{CKA_DERIVE, nullptr, 0}},
    };
    for (const auto& templ : templates) {
        SCOPED_TRACE(templ.front().type);
        CK_ATTRIBUTE entry = templ.front();
        C_FindObjectsInit(h, &entry, 1);
        C_FindObjectsFinal(h);
        // Only the key without a key-information record is loaded.
        EXPECT_EQ(LoadedKeys(kExt), std::vector<int>{3});
    }
    // A label of length 0 is the beginning of every label.
    CK_ATTRIBUTE none = {CKA_LABEL, nullptr, 0};
    C_FindObjectsInit(h, &none, 1);
    C_FindObjectsFinal(h);
    EXPECT_EQ(LoadedKeys(kExt), (std::vector<int>{3, 1, 2, 4, 5}));
}

TEST_F(LazyLoadingTest, A_certificate_file_that_runs_past_its_bytes_gives_a_certificate_slot) {
    // The certificate's length field claims two bytes more than the file holds.
    auto image = sim::MakeImage("rvx-z4");
    sim::File& file = *image->mf->FindByName({0xD2, 0x76, 0x00, 0x00, 0x03, 0x01, 0x02})->Child(0xC202);
    Bytes certificate = sim::images::Certificate("Short", sim::images::Key("rsa2048-d"), 1, true);
    ASSERT_EQ(certificate[1], 0x82);
    const std::size_t content = std::size_t(certificate[2]) << 8 | certificate[3];
    certificate[2] = std::uint8_t((content + 2) >> 8);
    certificate[3] = std::uint8_t(content + 2);
    file.data = certificate;
    StartWith(CardFrom(std::move(image)), Edition::RVX);
    const CK_SESSION_HANDLE h = Open();
    const Handles all = Find(h);
    EXPECT_EQ(std::count(all.begin(), all.end(), CK_OBJECT_HANDLE{0xDF02C202}), 0);
    EXPECT_EQ(std::count(all.begin(), all.end(), CK_OBJECT_HANDLE{0xDF0245B3}), 1);
    const CKO_KeyCert_Bundle* bundle = Slot().Objects().FindBundleByHandle(0xDF0245B3);
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(bundle->CertificateSlots()[0].open);
    EXPECT_EQ(bundle->CertificateSlots()[0].fid, 0xC202);
    EXPECT_EQ(bundle->CertificateSlots()[0].label, "Encryption Certificate RSA 2K");
    // Without a certificate the ID names the profile and the key file.
    EXPECT_EQ(Attribute(h, 0xDF0245B3, CKA_ID), (Bytes{0xDF, 0x02, 0x45, 0xB3, 0xFF}));
}

TEST(FindBytes, Finds_patterns_at_both_ends_and_the_whole_data) {
    const std::uint8_t data[] = {1, 2, 3, 4, 5};
    const std::uint8_t end[] = {4, 5}, start[] = {1, 2}, past[] = {5, 6}, longer[] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(TokenDetector::FindBytes(data, 5, end, 2));
    EXPECT_TRUE(TokenDetector::FindBytes(data, 5, start, 2));
    EXPECT_TRUE(TokenDetector::FindBytes(data, 5, data, 5));
    EXPECT_FALSE(TokenDetector::FindBytes(data, 5, past, 2));
    EXPECT_FALSE(TokenDetector::FindBytes(data, 5, longer, 6));
    EXPECT_FALSE(TokenDetector::FindBytes(data, 0, start, 2));
    EXPECT_FALSE(TokenDetector::FindBytes(nullptr, 5, start, 2));
    EXPECT_FALSE(TokenDetector::FindBytes(data, 5, start, 0));
}

TEST(FindFidInList, Compares_whole_two_byte_entries) {
    const std::uint8_t list[] = {0x53, 0x40, 0x43, 0x31, 0x53};
    EXPECT_TRUE(TokenDetector::FindFidInList(list, 5, 0x5340));
    EXPECT_TRUE(TokenDetector::FindFidInList(list, 5, 0x4331));
    EXPECT_FALSE(TokenDetector::FindFidInList(list, 5, 0x4043));  // across two entries
    EXPECT_FALSE(TokenDetector::FindFidInList(list, 5, 0x5300));  // the odd byte at the end
    EXPECT_FALSE(TokenDetector::FindFidInList(nullptr, 0, 0x5340));
}

}  // namespace
