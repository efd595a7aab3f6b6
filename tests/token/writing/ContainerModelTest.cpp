// Random sequences of certificate writes, destructions and imports through
// the module on the Mavik cards, each step held against a host model of the
// container files (ContainerModel.h). In two steps of three one card
// command fails: a refusal the card gives for a file it holds (6581, 6F00,
// 6A84, 6982) or a lost exchange, at a random command of a random kind. The
// files must then reflect the step fully or not at all, and a step that
// leaves them not reflecting it, or leaves them part-way, must be reported:
// never a silent loss.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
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
using containermodel::EmulatedModel;
using containermodel::Expected;
using containermodel::Files;
using containermodel::NativeModel;

constexpr int kSequences = 50;
constexpr int kSteps = 8;

// A key whose certificate the steps write and destroy.
struct ModelKey {
    const char* publicLabel;
    const char* privateLabel;
    const char* certificateLabel;
    std::uint16_t reference;  // ZEMA 4.0: the card key reference
    std::uint8_t keySpec;
    std::uint16_t bits;
    std::uint16_t certificateFid;  // ZEMA 3.0: the key list's certificate file
    bool containerLabel;           // ZEMA 3.0: an MSCP label
    bool privateKeyDestroyable;
};

const ModelKey kEmulatedKeys[] = {
    {"PuK.ICC.WQ1.RSA", "PrK.ICC.WQ1.RSA", "EF.C.ICC.WQ1.RSA", 0x0901, 1, 2048, 0, false, false},
    {"PuK.ICC.WQ2.RSA", "PrK.ICC.WQ2.RSA", "EF.C.ICC.WQ2.RSA", 0x0902, 1, 2048, 0, false, false},
    {"PuK.ICC.WQ5.ECC", "PrK.ICC.WQ5.ECC", "EF.C.ICC.WQ5.ECC", 0x0905, 3, 256, 0, false, false},
};
const ModelKey kMscpKeys[] = {
    {"MSCP Public Encryption Key 1", "MSCP Private Encryption Key 1", "MSCP Encryption Certificate 1", 0, 1, 1024,
     0x4331, true, false},
    {"Porvid Public Signature Key", "Porvid Private Signature Key", "Porvid Signature Certificate 2", 0, 2, 2048, 0,
     false, false},
};
const ModelKey kExtKeys[] = {
    {"Ext. Public Encryption Key 1", "Ext. Private Encryption Key 1", "Ext. Certificate 1", 0, 1, 1024, 0x4331, false,
     true},
    {"Ext. Public Encryption Key 2", "Ext. Private Encryption Key 2", "Ext. Certificate 2", 0, 1, 1024, 0x4332, false,
     true},
};
const sim::Bytes kMscpApp = sim::FromHex("D2760000030C01");
const sim::Bytes kExtApp = sim::FromHex("D2760000030D01");

enum class Step { WriteLabelled, WriteUnlabelled, WriteOtherCurve, DestroyCertificate, DestroyPrivateKey, Import };

class ContainerModelTest : public ObjectWriteFixture {
protected:
    Files Now() { return containermodel::Capture(Card()); }

    // porvid-z3-ext made a ZEMA 3.0 Mavik card with the native store over
    // its Ext. keys 1 to 3 (as ContainerFilesTest does), detected anew.
    void MakeExtMavik() {
        containermodel::MakeNativeStore(Card(), {0x4331, 0x4332, 0x4333}, kExtApp);
        Redetect();
    }

    // What the step must do to the files, from the files before it.
    Expected Model(const Files& before, bool emulated, Step step, const ModelKey& key, std::uint32_t length,
                   const sim::Bytes& application) {
        if (emulated) {
            EmulatedModel m(before);
            const std::uint8_t keySpec = step == Step::WriteOtherCurve ? 0 : key.keySpec;
            switch (step) {
            case Step::WriteLabelled:
            case Step::WriteUnlabelled:
            case Step::WriteOtherCurve:
                m.RemoveCertificates(key.reference);
                if (keySpec != 0) m.RemoveContainer(key.reference);
                m.AddContainer(key.reference, 22, 1, keySpec, key.bits, length);
                break;
            case Step::DestroyCertificate:
                m.RemoveCertificates(key.reference);
                m.RemoveContainer(key.reference);
                break;
            default:
                break;
            }
            return m.Result();
        }
        NativeModel m(before);
        if (key.certificateFid == 0) return m.Result();  // a label of no container
        switch (step) {
        case Step::WriteLabelled:
        case Step::WriteUnlabelled:
            // The link goes before the certificate is written, and comes back
            // after it.
            m.RemoveCertificateLink(key.certificateFid, application);
            if (key.containerLabel) m.AddContainer(key.certificateFid, application, key.keySpec);
            m.WriteCertificateLink(key.certificateFid, application);
            break;
        case Step::DestroyCertificate:
            if (key.containerLabel)
                m.RemoveContainer(key.certificateFid, application);
            else
                m.RemoveCertificateLink(key.certificateFid, application);
            break;
        case Step::DestroyPrivateKey:
            m.RemoveContainer(key.certificateFid, application);
            break;
        case Step::Import:
            m.AddContainer(key.certificateFid, application, 1);
            break;
        default:
            break;
        }
        return m.Result();
    }

    // The step ready to run: what it needs from the token is looked up
    // first, so that a fault strikes only the step's own commands.
    std::function<CK_RV()> Prepare(Step step, const ModelKey& key, std::uint32_t& length) {
        length = 0;
        switch (step) {
        case Step::WriteLabelled:
        case Step::WriteUnlabelled:
        case Step::WriteOtherCurve: {
            sim::Bytes der;
            if (step == Step::WriteOtherCurve) {
                sim::CertificateRequest request;
                request.subjectCommonName = "Brainpool";
                request.subjectKey = &sim::images::Key("bp256-a");
                request.serial = ++serial_;
                der = sim::IssueCertificate(request);
            } else {
                der = IssueFor(FindLabelled(CKO_PUBLIC_KEY, key.publicLabel));
            }
            length = static_cast<std::uint32_t>(der.size());
            auto t = std::make_shared<Template>(Certificate(der, step == Step::WriteUnlabelled ? "" : CertificateLabel(key)));
            return [this, t] {
                CK_OBJECT_HANDLE made = 0;
                return Create(*t, made);
            };
        }
        case Step::DestroyCertificate:
        case Step::DestroyPrivateKey: {
            const CK_OBJECT_HANDLE object =
                step == Step::DestroyCertificate ? FindCertificate(key) : FindLabelled(CKO_PRIVATE_KEY, key.privateLabel);
            return [this, object] { return Destroy(object); };
        }
        case Step::Import: {
            const std::string label = key.privateLabel;
            const std::uint16_t bits = key.bits;
            return [this, label, bits] {
                TokenSlot& slot = *State().module.load()->FindSlotById(kSlot);
                CardTransaction transaction(slot);
                return ContainerFiles(*slot.CardObject()).AddNativeContainer(label, 1, bits) ? CKR_OK
                                                                                            : CKR_FUNCTION_FAILED;
            };
        }
        }
        return [] { return CKR_GENERAL_ERROR; };
    }

    // The key's certificate, under its place's label.
    CK_OBJECT_HANDLE FindCertificate(const ModelKey& key) {
        return FindLabelled(CKO_CERTIFICATE, key.certificateLabel);
    }
    // The label a certificate written for the key goes under: the one it has.
    std::string CertificateLabel(const ModelKey& key) {
        const CK_OBJECT_HANDLE certificate = FindCertificate(key);
        return certificate != 0 ? Label(certificate) : std::string(key.certificateLabel);
    }

    // One random step the token can take now.
    Step Choose(std::mt19937& rng, bool emulated, const ModelKey& key) {
        const bool certificate = FindCertificate(key) != 0;
        const bool privateKey = FindLabelled(CKO_PRIVATE_KEY, key.privateLabel) != 0;
        std::vector<Step> steps{certificate ? Step::WriteLabelled : Step::WriteUnlabelled};
        if (certificate) steps.push_back(Step::DestroyCertificate);
        if (emulated && key.keySpec == 3) steps.push_back(Step::WriteOtherCurve);
        if (!emulated && key.privateKeyDestroyable && privateKey) steps.push_back(Step::DestroyPrivateKey);
        if (!emulated) steps.push_back(Step::Import);
        return steps[std::uniform_int_distribution<std::size_t>(0, steps.size() - 1)(rng)];
    }

    static sim::InjectedFault RandomFault(std::mt19937& rng) {
        static const std::uint8_t kIns[] = {0xA4, 0xB0, 0xB2, 0xB3, 0xD6, 0xDC, 0xDD, 0xE0, 0xE4};
        static const std::uint16_t kWords[] = {0x6581, 0x6F00, 0x6A84, 0x6982, 0};
        sim::InjectedFault fault;
        fault.ins = kIns[std::uniform_int_distribution<std::size_t>(0, std::size(kIns) - 1)(rng)];
        fault.nth = std::uniform_int_distribution<int>(1, 4)(rng);
        fault.sw = kWords[std::uniform_int_distribution<std::size_t>(0, std::size(kWords) - 1)(rng)];
        if (fault.sw == 0) fault.pcscError = plat::SCARD_E_COMM_DATA_LOST;
        return fault;
    }

    // Sequences on one kind of card; the keys and application of the store.
    void RunSequences(const std::string& kind, bool emulated, unsigned seed) {
        int struck = 0, reported = 0, steps = 0;
        for (int sequence = 0; sequence < kSequences; ++sequence) {
            std::mt19937 rng(seed + static_cast<unsigned>(sequence));
            // The native sequences alternate between the MSCP key of a
            // mavik-z3 card and the Ext. keys of one made Mavik.
            const bool ext = !emulated && sequence % 2 == 1;
            StartLoggedIn(ext ? "porvid-z3-ext" : kind);
            if (ext) MakeExtMavik();
            const ModelKey* keys = emulated ? kEmulatedKeys : ext ? kExtKeys : kMscpKeys;
            const std::size_t keyCount = emulated ? std::size(kEmulatedKeys) : 2;
            const sim::Bytes& application = ext ? kExtApp : kMscpApp;
            for (int s = 0; s < kSteps; ++s) {
                const ModelKey& key = keys[std::uniform_int_distribution<std::size_t>(0, keyCount - 1)(rng)];
                const Step step = Choose(rng, emulated, key);
                const bool inject = std::uniform_int_distribution<int>(0, 2)(rng) != 0;
                const sim::InjectedFault fault = RandomFault(rng);
                SCOPED_TRACE("sequence " + std::to_string(sequence) + " step " + std::to_string(s) + " key " +
                             key.publicLabel + " step kind " + std::to_string(static_cast<int>(step)) +
                             (inject ? " fault " + sim::ToHex(sim::Bytes{fault.ins}) + " #" + std::to_string(fault.nth)
                                     : std::string()));
                std::uint32_t length = 0;
                const std::function<CK_RV()> run = Prepare(step, key, length);
                const Files before = Now();
                if (inject) Readers().InjectFault(kReader, fault);
                const CK_RV rv = run();
                const bool faulted = inject && Readers().ClearFaults(kReader) == 0;
                struck += faulted;
                reported += rv != CKR_OK;
                ++steps;
                const Files after = Now();
                const Expected expected = Model(before, emulated, step, key, length, application);
                if (rv == CKR_OK) {
                    ASSERT_TRUE(containermodel::Matches(after, expected, before)) << "a step reported done";
                } else if (!faulted) {
                    // A fault that kept an earlier load from reading a
                    // certificate left its place shown free: a write there
                    // finds the card's certificate and writes nothing over
                    // it (under the place's label), or finds the key no
                    // free place (without a label), and changes no
                    // container file.
                    const bool write = step == Step::WriteLabelled || step == Step::WriteUnlabelled ||
                                       step == Step::WriteOtherCurve;
                    ASSERT_TRUE(write && (rv == CKR_TOKEN_WRITE_PROTECTED || rv == CKR_ATTRIBUTE_VALUE_INVALID))
                        << "a step failed without a fault: " << rv;
                    ASSERT_TRUE(containermodel::Matches(after, Expected{before, {}, emulated}, before))
                        << "a write refused over a certificate changed the files";
                } else {
                    const Expected unchanged{before, {}, emulated};
                    ASSERT_TRUE(containermodel::Matches(after, unchanged, before) ||
                                containermodel::Matches(after, expected, before))
                        << "a failed step left the files part-way";
                }
            }
        }
        // The faults struck often enough to count.
        EXPECT_GT(struck, steps / 6);
        EXPECT_GT(reported, steps / 8);
        RecordProperty(kind + " faults struck", struck);
    }
};

TEST_F(ContainerModelTest, Emulated_files_follow_random_sequences_whatever_single_command_fails) {
    RunSequences("mavik-z4", true, 1000);
}

TEST_F(ContainerModelTest, Native_store_follows_random_sequences_whatever_single_command_fails) {
    RunSequences("mavik-z3", false, 2000);
}

}  // namespace
