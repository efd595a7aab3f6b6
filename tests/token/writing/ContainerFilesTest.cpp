// The Mavik cards' container files through the module: certificates written
// and destroyed, private keys destroyed and RSA keys imported leave the
// container table, "cmapfile", "cardcf" and certificate entries (ZEMA 4.0)
// and the MSCP directory's key list, map, cache and link files (ZEMA 3.0)
// as other middleware expects them, byte for byte; a card that refuses a
// container step has its files put back and the call reports it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "module/ModuleState.h"
#include "sim/engine/Certificates.h"
#include "sim/images/Builder.h"
#include "tests/token/writing/ContainerModel.h"
#include "tests/token/writing/ObjectWriteFixture.h"
#include "token/CardTransaction.h"
#include "token/writing/ContainerFiles.h"

namespace {

using namespace writetest;
using containermodel::Files;
using sim::FromHex;

constexpr std::size_t kRecord = 86;

// The 34 bytes of a certificate entry in "mscp".
Bytes CertificateEntry(const std::string& name, std::size_t size, std::uint8_t type, std::uint8_t container,
                       std::uint16_t reference) {
    Bytes e(34, 0x00);
    e[0] = 0x01;
    for (int i = 0; i < 4; ++i) e[1 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    e[6] = 0x01;
    e[7] = type;
    e[9] = container;
    e[10] = static_cast<std::uint8_t>(reference);
    e[11] = static_cast<std::uint8_t>(reference >> 8);
    std::copy(name.begin(), name.end(), e.begin() + 16);
    e[25] = 'm';
    e[26] = 's';
    e[27] = 'c';
    e[28] = 'p';
    return e;
}

std::string Tail(const Bytes& map, std::size_t at) { return sim::ToHex(map.data() + at + 80, 6); }

class ContainerFilesTest : public ObjectWriteFixture {
protected:
    Files Now() { return containermodel::Capture(Card()); }
    Bytes Table(std::size_t index) {
        const Files f = Now();
        return Bytes(f.table.begin() + static_cast<long>(21 + 6 * index), f.table.begin() + static_cast<long>(27 + 6 * index));
    }
    const sim::EmulatedEntry* Entry(const Files& f, const std::string& directory, const std::string& name) {
        return containermodel::Find(f.entries, directory, name);
    }
    Bytes Content(const std::string& directory, const std::string& name) {
        const Files f = Now();
        const sim::EmulatedEntry* e = Entry(f, directory, name);
        return e != nullptr ? e->content : Bytes{0xEE};
    }

    // A certificate for the key of the public-key object with the label,
    // written under the certificate label (or without one).
    std::size_t Write(const std::string& publicKey, const std::string& certificateLabel, CK_RV expected = CKR_OK) {
        const Bytes der = IssueFor(FindLabelled(CKO_PUBLIC_KEY, publicKey));
        Template t = Certificate(der, certificateLabel);
        CK_OBJECT_HANDLE made = 0;
        EXPECT_EQ(Create(t, made), expected) << publicKey;
        return der.size();
    }
    // A certificate for a brainpoolP256r1 key: a curve the container map has
    // no class for.
    std::size_t WriteBrainpool(const std::string& certificateLabel) {
        sim::CertificateRequest request;
        request.subjectCommonName = "Brainpool";
        request.subjectKey = &sim::images::Key("bp256-a");
        request.serial = ++serial_;
        const Bytes der = sim::IssueCertificate(request);
        Template t = Certificate(der, certificateLabel);
        CK_OBJECT_HANDLE made = 0;
        EXPECT_EQ(Create(t, made), CKR_OK);
        return der.size();
    }
    void DestroyCertificate(const std::string& label, CK_RV expected = CKR_OK) {
        const CK_OBJECT_HANDLE certificate = FindLabelled(CKO_CERTIFICATE, label);
        ASSERT_NE(certificate, 0u) << label;
        EXPECT_EQ(Destroy(certificate), expected);
    }
    // The card made a ZEMA 3.0 Mavik card with the native store, whose key
    // list names the keys of the application with these certificate files,
    // none in a container yet; the token detected anew.
    void MakeMavikWithStore(const std::vector<std::uint16_t>& certificates, const Bytes& application) {
        containermodel::MakeNativeStore(Card(), certificates, application);
        Redetect();
    }
    // What an RSA private-key import onto this card does with the container
    // data, on the token's own connection inside a transaction.
    bool ImportContainer(const std::string& privateLabel, std::uint16_t bits) {
        TokenSlot& slot = *State().module.load()->FindSlotById(kSlot);
        CardTransaction transaction(slot);
        return ContainerFiles(*slot.CardObject()).AddNativeContainer(privateLabel, 1, bits);
    }
};

// ---- ZEMA 4.0 Mavik -------------------------------------------------------

TEST_F(ContainerFilesTest, Emulated_files_follow_certificate_writes_and_destructions) {
    const std::string wq1 = "PuK.ICC.WQ1.RSA", wq1Certificate = "EF.C.ICC.WQ1.RSA";
    const std::string wq5 = "PuK.ICC.WQ5.ECC", wq5Certificate = "EF.C.ICC.WQ5.ECC";
    const Bytes entry0 = FromHex("010109 01 FF 01"), entry5 = FromHex("010509 03 FF 01");
    const struct {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"fresh write",
         [&]() {
             const std::size_t length = Write(wq1, wq1Certificate);
             EXPECT_EQ(Table(0), entry0);
             const Bytes map = Content("mscp", "cmapfile");
             ASSERT_EQ(map.size(), kRecord);
             EXPECT_EQ(Tail(map, 0), "030000000008");  // the default, 2048 bits of a key-exchange key
             EXPECT_TRUE(containermodel::WellFormedName(map, 0));
             EXPECT_EQ(containermodel::NameAt(map, 0).substr(32), "0109");
             const Files f = Now();
             ASSERT_NE(Entry(f, "mscp", "kxc00"), nullptr);
             EXPECT_EQ(Entry(f, "mscp", "kxc00")->raw, CertificateEntry("kxc00", length, 22, 0, 0x0901));
             EXPECT_EQ(Content("", "cardcf"), FromHex("010001000100"));
         }},
        {"second write on the same key",
         [&]() {
             Write(wq1, wq1Certificate);
             const std::string name = containermodel::NameAt(Content("mscp", "cmapfile"), 0);
             const std::size_t length = Write(wq1, wq1Certificate);
             EXPECT_EQ(Table(0), entry0);
             const Bytes map = Content("mscp", "cmapfile");
             EXPECT_EQ(Tail(map, 0), "030000000008");
             EXPECT_NE(containermodel::NameAt(map, 0), name);
             const Files f = Now();
             EXPECT_EQ(Entry(f, "mscp", "kxc00")->raw, CertificateEntry("kxc00", length, 22, 0, 0x0901));
             // Certificates removed, container removed, container added.
             EXPECT_EQ(Content("", "cardcf"), FromHex("010003000400"));
         }},
        {"destroy",
         [&]() {
             Write(wq1, wq1Certificate);
             DestroyCertificate(wq1Certificate);
             EXPECT_EQ(Table(0), Bytes(6, 0x00));
             EXPECT_EQ(Content("mscp", "cmapfile"), Bytes(kRecord, 0x00));
             const Files f = Now();
             EXPECT_EQ(Entry(f, "mscp", "kxc00"), nullptr);
             EXPECT_EQ(Content("", "cardcf"), FromHex("010002000300"));
         }},
        {"re-add into the slot the destruction opened",
         [&]() {
             Write(wq1, wq1Certificate);
             DestroyCertificate(wq1Certificate);
             const std::size_t length = Write(wq1, "");
             EXPECT_EQ(Table(0), entry0);
             EXPECT_EQ(Tail(Content("mscp", "cmapfile"), 0), "030000000008");
             const Files f = Now();
             EXPECT_EQ(Entry(f, "mscp", "kxc00")->raw, CertificateEntry("kxc00", length, 22, 0, 0x0901));
             EXPECT_EQ(Content("", "cardcf"), FromHex("010003000400"));
         }},
        {"a second key",
         [&]() {
             Write(wq1, wq1Certificate);
             const std::size_t length = Write(wq5, wq5Certificate);
             EXPECT_EQ(Table(1), entry5);
             const Bytes map = Content("mscp", "cmapfile");
             ASSERT_EQ(map.size(), 2 * kRecord);
             EXPECT_EQ(Tail(map, 0), "030000000008");
             EXPECT_EQ(Tail(map, kRecord), "010000010000");  // 256 bits of a signature key
             const Files f = Now();
             EXPECT_EQ(Entry(f, "mscp", "ksc01")->raw, CertificateEntry("ksc01", length, 22, 1, 0x0905));
         }},
        {"class-0 EC certificate keeps its key's container",
         [&]() {
             Write(wq5, wq5Certificate);
             const Files before = Now();
             const std::size_t length = WriteBrainpool(wq5Certificate);
             EXPECT_EQ(Table(0), entry5);
             EXPECT_EQ(Content("mscp", "cmapfile"), Entry(before, "mscp", "cmapfile")->content);
             const Files f = Now();
             ASSERT_NE(Entry(f, "mscp", "ksc00"), nullptr);
             EXPECT_EQ(Entry(f, "mscp", "ksc00")->raw, CertificateEntry("ksc00", length, 22, 0, 0x0905));
             EXPECT_EQ(Content("", "cardcf"), FromHex("010001000300"));
         }},
        {"a card without mscp",
         [&]() {
             sim::File* application = Card().Mf().FindByName(FromHex("D2760000030B01"));
             Bytes& directory = application->Child(0x8042)->data;
             const Bytes cardcf(directory.begin() + 2, directory.begin() + 36);
             std::fill(directory.begin(), directory.end(), 0x00);
             directory[0] = 0x01;
             directory[1] = 0x01;
             std::copy(cardcf.begin(), cardcf.end(), directory.begin() + 2);
             // A card that keeps no container files: none is written, the
             // table no more than the others.
             const Bytes fileSystem = directory;
             Write(wq1, wq1Certificate);
             EXPECT_EQ(Table(0), Bytes(6, 0x00));
             EXPECT_EQ(directory, fileSystem);
             EXPECT_EQ(Content("", "cardcf"), FromHex("010000000000"));
             DestroyCertificate(wq1Certificate);
             EXPECT_EQ(Table(0), Bytes(6, 0x00));
             EXPECT_EQ(Content("", "cardcf"), FromHex("010000000000"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartLoggedIn("mavik-z4");
        c.run();
    }
}

// ---- ZEMA 3.0 Mavik -------------------------------------------------------

TEST_F(ContainerFilesTest, Native_store_follows_certificate_writes_destructions_and_imports) {
    const std::string key = "MSCP Public Encryption Key 1", privateKey = "MSCP Private Encryption Key 1";
    const std::string certificate = "MSCP Encryption Certificate 1";
    const Bytes link = FromHex("0009013D00 4331 D2760000030C01");
    auto keyList = [](std::uint8_t container) {
        Bytes list = FromHex("0001");
        Bytes record(32, 0x00);
        record[0] = container;
        record[7] = 0x02;
        record[8] = 0x43;
        record[9] = 0x31;
        const Bytes aid = FromHex("D2760000030C01");
        std::copy(aid.begin(), aid.end(), record.begin() + 16);
        list.insert(list.end(), record.begin(), record.end());
        return list;
    };
    auto expectContainer = [&](bool withLink, const char* cache) {
        const Files f = Now();
        EXPECT_EQ(*f.keyList, keyList(0x00));
        ASSERT_EQ(f.map->size(), 5 + kRecord);
        EXPECT_EQ(sim::ToHex(f.map->data(), 5), "0056043D00");
        EXPECT_EQ(Tail(*f.map, 5), "030000000004");  // 1024 bits by the key's flags, key exchange
        EXPECT_TRUE(containermodel::WellFormedName(*f.map, 5));
        EXPECT_EQ(f.links.size(), withLink ? 1u : 0u);
        if (withLink) {
            EXPECT_EQ(f.links.at(0x1100), link);
        }
        EXPECT_EQ(sim::ToHex(*f.cache), cache);
    };
    auto expectNone = [&](const char* cache) {
        const Files f = Now();
        EXPECT_EQ(*f.keyList, keyList(0xFF));
        Bytes empty = FromHex("0056043D00");
        empty.resize(5 + kRecord, 0x00);
        EXPECT_EQ(*f.map, empty);
        EXPECT_TRUE(f.links.empty());
        EXPECT_EQ(sim::ToHex(*f.cache), cache);
    };
    const struct {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"fresh write",
         [&]() {
             Write(key, certificate);
             expectContainer(true, "0000000000010001000100");
         }},
        {"second write on the same key",
         [&]() {
             Write(key, certificate);
             const std::string name = containermodel::NameAt(*Now().map, 5);
             // The link goes before the certificate is written and comes
             // back after it: the files are counted twice.
             Write(key, certificate);
             expectContainer(true, "0000000000010002000300");
             EXPECT_NE(containermodel::NameAt(*Now().map, 5), name);
         }},
        {"destroy",
         [&]() {
             Write(key, certificate);
             DestroyCertificate(certificate);
             expectNone("0000000000010002000100");
         }},
        {"re-add into the slot the destruction opened",
         [&]() {
             Write(key, certificate);
             DestroyCertificate(certificate);
             Write(key, "");
             expectContainer(true, "0000000000010003000200");
         }},
        {"RSA private key imported",
         [&]() {
             EXPECT_TRUE(ImportContainer(privateKey, 1024));
             expectContainer(false, "0000000000010001000000");
         }},
        {"a key of no container",
         [&]() {
             const Files before = Now();
             Write("Porvid Public Signature Key", "Porvid Signature Certificate 2");
             EXPECT_TRUE(ImportContainer("Porvid Private Signature Key", 2048));
             const Files after = Now();
             EXPECT_EQ(after.keyList, before.keyList);
             EXPECT_EQ(after.map, before.map);
             EXPECT_EQ(after.cache, before.cache);
             EXPECT_EQ(after.links, before.links);
         }},
        {"a card without the MSCP directory",
         [&]() {
             sim::File& mf = Card().Mf();
             mf.Remove(mf.FindByName(Bytes{'M', 'S', 'C', 'P'}));
             Write(key, certificate);
             EXPECT_TRUE(ImportContainer(privateKey, 1024));
             EXPECT_FALSE(sim::ReadNativeContainers(mf).present);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartLoggedIn("mavik-z3");
        c.run();
    }
}

// Keys of the Ext. application on a ZEMA 3.0 Mavik card: an imported private
// key gets its container, a certificate then its link (the label is no MSCP
// label, so the link alone), and the container goes with the private key.
TEST_F(ContainerFilesTest, Native_store_follows_the_ext_keys_through_import_certificate_and_destruction) {
    const Bytes ext = FromHex("D2760000030D01");
    const std::string privateKey = "Ext. Private Encryption Key 1", certificate = "Ext. Certificate 1";
    StartLoggedIn("porvid-z3-ext");
    MakeMavikWithStore({0x4331, 0x4332, 0x4333}, ext);
    const Files start = Now();

    ASSERT_TRUE(ImportContainer(privateKey, 1024));
    Files f = Now();
    EXPECT_EQ(f.keyList->at(2), 0x00);
    EXPECT_EQ(f.keyList->at(2 + 7), 0x02);
    EXPECT_EQ(Tail(*f.map, 5), "030000000004");
    EXPECT_TRUE(f.links.empty());
    EXPECT_EQ(sim::ToHex(*f.cache), "0000000000010001000000");

    Write("Ext. Public Encryption Key 1", certificate);
    f = Now();
    ASSERT_EQ(f.links.size(), 1u);
    EXPECT_EQ(sim::ToHex(f.links.at(0x1100)), "0009013D004331D2760000030D01");
    EXPECT_EQ(sim::ToHex(*f.cache), "0000000000010001000100");

    DestroyCertificate(certificate);
    f = Now();
    EXPECT_TRUE(f.links.empty());
    EXPECT_EQ(f.keyList->at(2), 0x00) << "the container stays with its key";
    EXPECT_EQ(sim::ToHex(*f.cache), "0000000000010001000200");

    ASSERT_EQ(Destroy(FindLabelled(CKO_PRIVATE_KEY, privateKey)), CKR_OK);
    f = Now();
    EXPECT_EQ(f.keyList, start.keyList);
    EXPECT_EQ(Tail(*f.map, 5), "000000000000");
    EXPECT_EQ(sim::ToHex(*f.cache), "0000000000010002000200");
}

// A key renamed in this process (C_SetAttributeValue on CKA_LABEL, which
// stays in its memory) keeps the name the container data knows it by: the
// card's label, which every other process and a new detection show.
TEST_F(ContainerFilesTest, Container_data_names_a_renamed_key_by_its_card_label) {
    const Bytes ext = FromHex("D2760000030D01");
    const std::string privateKey = "Ext. Private Encryption Key 1";
    StartLoggedIn("porvid-z3-ext");
    MakeMavikWithStore({0x4331, 0x4332, 0x4333}, ext);
    const Files start = Now();
    ASSERT_TRUE(ImportContainer(privateKey, 1024));
    const CK_OBJECT_HANDLE publicKey = FindLabelled(CKO_PUBLIC_KEY, "Ext. Public Encryption Key 1");
    const CK_OBJECT_HANDLE privateHandle = FindLabelled(CKO_PRIVATE_KEY, privateKey);
    ASSERT_NE(publicKey, 0u);
    ASSERT_NE(privateHandle, 0u);
    for (const CK_OBJECT_HANDLE key : {publicKey, privateHandle}) {
        Template renamed;
        renamed.Text(CKA_LABEL, "Renamed here");
        ASSERT_EQ(C_SetAttributeValue(session_, key, renamed.Entries(), renamed.Count()), CKR_OK);
    }

    Template t = Certificate(IssueFor(publicKey), "Ext. Certificate 1");
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(Create(t, made), CKR_OK);
    Files f = Now();
    ASSERT_EQ(f.links.size(), 1u);
    EXPECT_EQ(sim::ToHex(f.links.at(0x1100)), "0009013D004331D2760000030D01");

    ASSERT_EQ(Destroy(made), CKR_OK);
    EXPECT_TRUE(Now().links.empty());
    ASSERT_EQ(Destroy(privateHandle), CKR_OK);
    f = Now();
    EXPECT_EQ(f.keyList, start.keyList);
    EXPECT_EQ(Tail(*f.map, 5), "000000000000");
}

// ---- A card that refuses a container step ----------------------------------

// The certificate is on the card and the token shows it (a new detection
// finds it), but the container data could not follow: the call reports it,
// the data is as it was, and writing the certificate again brings it in
// step. The same for a destruction.
TEST_F(ContainerFilesTest, Refused_container_step_is_reported_and_its_files_put_back) {
    const struct {
        const char* kind;
        const char* key;
        const char* certificate;
        sim::InjectedFault fault;  // strikes in the container step
    } cases[] = {
        // The certificate's record is the first UPDATE RECORD, the map the second.
        {"mavik-z4", "PuK.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA", {0xDC, -1, -1, 2, 0x6581, 0}},
        // The table.
        {"mavik-z4", "PuK.ICC.WQ5.ECC", "EF.C.ICC.WQ5.ECC", {0xD6, 0x87, 0x00, 1, 0x6A84, 0}},
        // The map, then the link file made.
        {"mavik-z3", "MSCP Public Encryption Key 1", "MSCP Encryption Certificate 1", {0xD6, 0x00, 0x00, 2, 0x6581, 0}},
        {"mavik-z3", "MSCP Public Encryption Key 1", "MSCP Encryption Certificate 1", {0xE0, -1, -1, 1, 0x6A84, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.key);
        StartLoggedIn(c.kind);
        const Files before = Now();
        Readers().InjectFault(kReader, c.fault);
        Write(c.key, c.certificate, CKR_FUNCTION_FAILED);
        EXPECT_EQ(Readers().ClearFaults(kReader), 0);
        ASSERT_TRUE(containermodel::Matches(Now(), containermodel::Expected{before, {}, true}, before));
        // The certificate's write is undone with it: the card holds the
        // certificate it held.
        const CK_OBJECT_HANDLE held = FindLabelled(CKO_CERTIFICATE, c.certificate);
        ASSERT_NE(held, 0u);
        const Bytes value = Attribute(held, CKA_VALUE);
        Redetect();
        EXPECT_EQ(Attribute(FindLabelled(CKO_CERTIFICATE, c.certificate), CKA_VALUE), value);

        Write(c.key, c.certificate);
        const Files inStep = Now();
        EXPECT_TRUE(inStep.table != before.table || inStep.keyList != before.keyList) << "the data follows the certificate now";

        // A destruction whose container step, or whose deletion after it, is
        // refused: the certificate stays, and the data as it was.
        const bool zema4 = std::string(c.kind) == "mavik-z4";
        Readers().InjectFault(kReader, {static_cast<std::uint8_t>(zema4 ? 0xD6 : 0xE4), -1, -1, 2, 0x6581, 0});
        DestroyCertificate(c.certificate, CKR_FUNCTION_FAILED);
        EXPECT_EQ(Readers().ClearFaults(kReader), 0);
        EXPECT_TRUE(containermodel::Matches(Now(), containermodel::Expected{inStep, {}, true}, inStep));
        EXPECT_NE(FindLabelled(CKO_CERTIFICATE, c.certificate), 0u);
        Redetect();
        EXPECT_NE(FindLabelled(CKO_CERTIFICATE, c.certificate), 0u);
    }
}

}  // namespace
