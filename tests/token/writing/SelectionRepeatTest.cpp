// No call sends a command whose answer it knows. First: no SELECT of the
// file that the command before selected (or found missing); each row a call
// whose commands once did so: an RSA import probing its key files, the
// native container store's files around a certificate written or destroyed,
// the master file of device authentication at a Vemo login, the data-object
// files at detection. Then every write operation of every card kind that
// takes writes, in a fault-free run: no command sent twice running, no
// SELECT of the current file (nor a way out of an application and straight
// back into it), and no UPDATE of what the file or record holds from this
// call's last write to it. Each prints its number of commands;
// ZEMA_PRINT_COMMANDS=1 in the environment prints the commands too.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "tests/support/CommandBudgets.h"
#include "tests/support/ModuleFixture.h"
#include "tests/token/writing/KeyImportFixture.h"
#include "tests/token/writing/sweep/WriteOperations.h"

namespace keyimport {
namespace {

// The file a SELECT names, as the card reads it: how (P1) and what (the
// data); the answer asked for (P2, Le) does not change the file. Empty for
// any other command.
std::string SelectedFile(const std::string& command) {
    if (command.size() < 8 || command.substr(2, 2) != "A4") return "";
    std::string file = command.substr(4, 2);
    if (command.size() >= 10) {
        const std::size_t length = std::stoul(command.substr(8, 2), nullptr, 16);
        file += ":" + command.substr(10, 2 * length);
    }
    return file;
}

struct SelectionCase {
    const char* what;
    const char* kind;
    // Run after the token is loaded and the trace cleared.
    std::function<CK_RV(CK_SESSION_HANDLE)> call;
};

class SelectionRepeatTest : public KeyImportFixture {};

TEST_F(SelectionRepeatTest, No_call_selects_the_file_the_command_before_selected) {
    const auto importRsa = [](CK_SESSION_HANDLE s) {
        Template t = RsaTemplate(sim::TestKey("rsa2048-d"), true, sim::FromHex("3A01"));
        CK_OBJECT_HANDLE made = 0;
        return C_CreateObject(s, t.Entries(), t.Count(), &made);
    };
    const char* const mscpCertificate = "MSCP Encryption Certificate 1";
    const SelectionCase cases[] = {
        {"RSA import", "porvid-z3", importRsa},
        {"RSA import", "porvid-z3-full", importRsa},
        {"RSA import", "mavik-z3", importRsa},
        {"certificate written over one", "mavik-z3",
         [&](CK_SESSION_HANDLE s) {
             return budgets::Creating(s, CKO_CERTIFICATE,
                                      {{CKA_VALUE, budgets::CertificateFor(s, "MSCP Public Encryption Key 1")},
                                       {CKA_LABEL, Bytes(mscpCertificate, mscpCertificate + 29)}})();
         }},
        {"certificate destroyed", "mavik-z3",
         [&](CK_SESSION_HANDLE s) {
             return C_DestroyObject(s, budgets::Labelled(s, CKO_CERTIFICATE, mscpCertificate));
         }},
        {"login with device authentication", "vemo-rsa",
         [](CK_SESSION_HANDLE s) {
             C_Logout(s);
             Readers().ClearTrace(kReader);
             return C_Login(s, CKU_USER, Pin(sim::images::kUserPin), 6);
         }},
        {"detection with data objects", "porvid-z3-full",
         [](CK_SESSION_HANDLE) {
             C_Finalize(nullptr);
             Readers().ClearTrace(kReader);
             return C_Initialize(nullptr);
         }},
    };
    for (const SelectionCase& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + ": " + c.what);
        StartKind(c.kind);
        LoadAll();
        ClearSent();
        ASSERT_EQ(c.call(session_), CKR_OK);
        const std::vector<std::string> sent = Sent();
        ASSERT_FALSE(sent.empty());
        for (std::size_t i = 1; i < sent.size(); ++i) {
            const std::string file = SelectedFile(sent[i]);
            EXPECT_TRUE(file.empty() || file != SelectedFile(sent[i - 1]))
                << "command " << i << " selects again: " << sent[i];
        }
    }
}

// A destruction on a card with the native container store reads the store
// before it confirms what it destroys: the store's steps, with nothing to
// change, then leave the object's place selected, and its application is
// entered once.
TEST_F(SelectionRepeatTest, A_destruction_reads_the_container_store_before_it_confirms_its_object) {
    StartKind("mavik-z3");
    Template t = RsaTemplate(sim::TestKey("rsa2048-d"), true, sim::FromHex("3A01"));
    CK_OBJECT_HANDLE made = 0;
    ASSERT_EQ(C_CreateObject(session_, t.Entries(), t.Count(), &made), CKR_OK);
    LoadAll();
    const struct {
        const char* what;
        CK_OBJECT_HANDLE object;
        const char* application;
    } cases[] = {
        {"an imported key", made, "00A4040C07D2760001050002"},
        {"a certificate", budgets::Labelled(session_, CKO_CERTIFICATE, "MSCP Encryption Certificate 1"),
         "00A4040C07D2760000030C01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearSent();
        ASSERT_EQ(C_DestroyObject(session_, c.object), CKR_OK);
        const std::vector<std::string> sent = Sent();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), "00A4040C044D534350") << "the store first";
        EXPECT_EQ(std::count(sent.begin(), sent.end(), c.application), 1);
    }
}

}  // namespace
}  // namespace keyimport

namespace {

// The commands of a trace with the status word each was answered; an
// exchange without an answer gives 0.
struct Exchange {
    std::string command;
    std::string sw;
};

std::vector<Exchange> Exchanges(const std::vector<std::string>& trace) {
    std::vector<Exchange> out;
    for (const std::string& line : trace) {
        if (line.rfind("> ", 0) == 0) {
            out.push_back({line.substr(2), ""});
        } else if (line.rfind("< ", 0) == 0 && !out.empty() && line.size() >= 6) {
            out.back().sw = line.substr(line.size() - 4);
        }
    }
    return out;
}

// The card's current files as the commands and answers leave them, as
// ISO 7816-4 has them: "" where unknown. A SELECT of the master file or by
// name makes its DF current, a SELECT of an EF the EF; READ and UPDATE
// BINARY with a short identifier (P1 bit 8) make that file current; CREATE
// FILE (which makes the new file, maybe a DF, current) and other SELECTs
// leave nothing known; DELETE FILE, ACTIVATE FILE, GENERATE ASYMMETRIC KEY
// PAIR (whose key files the card may select) and refused SELECTs of an EF
// leave the EF unknown.
struct Position {
    std::string df;  // "MF", or the application's name
    std::string ef;  // the EF's identifier, or "sfi" and the identifier
};

// The problems of one fault-free run, one line each.
std::vector<std::string> RepeatedCommands(const std::vector<Exchange>& exchanges) {
    std::vector<std::string> problems;
    Position at;
    std::string dfBeforeMasterFile;  // the DF a SELECT of the master file just left
    // The last write of each file ("DF/EF") or record ("DF/EF/record").
    std::map<std::string, std::string> lastWrite;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const std::string& c = exchanges[i].command;
        const bool ok = exchanges[i].sw == "9000";
        std::ostringstream where;
        where << "command " << i + 1 << " (" << c.substr(0, 40) << ")";
        if (i > 0 && c == exchanges[i - 1].command) problems.push_back(where.str() + ": sent twice running");
        if (c.size() < 8) continue;
        const std::string ins = c.substr(2, 2), p1 = c.substr(4, 2), p2 = c.substr(6, 2);
        const std::string leftBy = dfBeforeMasterFile;
        dfBeforeMasterFile.clear();
        if (ins == "A4") {
            const std::string data = c.size() >= 10 ? c.substr(10, 2 * std::stoul(c.substr(8, 2), nullptr, 16)) : "";
            if (p1 == "00") {
                if (at.df == "MF") problems.push_back(where.str() + ": selects the master file, the current DF");
                dfBeforeMasterFile = at.df;
                at = ok ? Position{"MF", ""} : Position{};
            } else if (p1 == "04") {
                if (!at.df.empty() && at.df == data)
                    problems.push_back(where.str() + ": selects the application that is the current DF");
                if (!leftBy.empty() && leftBy == data)
                    problems.push_back(where.str() + ": goes back into the application it left with the command before");
                at = ok ? Position{data, ""} : Position{};
            } else if (p1 == "02") {
                if (!at.ef.empty() && at.ef == data) problems.push_back(where.str() + ": selects the current EF");
                at.ef = ok ? data : "";
            } else {
                at = Position{};
            }
            continue;
        }
        const bool binary = ins == "B0" || ins == "B1" || ins == "D6" || ins == "D7";
        const bool record = ins == "B2" || ins == "B3" || ins == "DC" || ins == "DD" || ins == "E2" || ins == "A2";
        const unsigned p1v = std::stoul(p1, nullptr, 16), p2v = std::stoul(p2, nullptr, 16);
        if (binary && (p1v & 0x80) != 0) at.ef = "sfi" + p1;
        if (record && (p2v & 0xF8) != 0) at.ef = "sfi" + p2;
        const bool update = ins == "D6" || ins == "D7" || ins == "DC" || ins == "DD";
        if (update && !at.df.empty() && !at.ef.empty()) {
            // A record's write goes to its record, a binary write to the file.
            const std::string file = at.df + "/" + at.ef;
            const std::string key = (ins == "DC" || ins == "DD") ? file + "/" + p1 : file;
            if (ins == "D6" || ins == "D7") {
                for (auto it = lastWrite.begin(); it != lastWrite.end();)
                    it = it->first.rfind(file + "/", 0) == 0 ? lastWrite.erase(it) : std::next(it);
            } else {
                lastWrite.erase(file);
            }
            if (lastWrite.count(key) != 0 && lastWrite[key] == c)
                problems.push_back(where.str() + ": writes what this call's last write there wrote");
            lastWrite[key] = c;
        }
        // A file made is the current one, a DF among them.
        if (ins == "E0") at = Position{};
        if (ins == "E4" || ins == "47" || ins == "44") at.ef.clear();
        if (ins == "E0" || ins == "E4") lastWrite.clear();
        if (!binary && !record && !update && ins != "47" && ins != "20" && ins != "84" && ins != "E0" &&
            ins != "E4" && ins != "44" && ins != "22" && ins != "2A" && ins != "AA")
            at = Position{};
    }
    return problems;
}

class EveryWrite : public ModuleFixture, public ::testing::WithParamInterface<std::size_t> {
protected:
    static const std::vector<sweep::Operation>& Operations() {
        static const std::vector<sweep::Operation> kAll = [] {
            std::vector<sweep::Operation> all = sweep::WriteOperations();
            for (const sweep::Operation& op : sweep::MoreWriteOperations()) all.push_back(op);
            return all;
        }();
        return kAll;
    }

public:
    static std::string Name(const ::testing::TestParamInfo<std::size_t>& info) {
        std::string name;
        for (char c : Operations()[info.param].name) name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
        return name;
    }
    static std::size_t Count() { return Operations().size(); }
};

TEST_P(EveryWrite, sends_no_command_whose_answer_it_knows) {
    const sweep::Operation& op = Operations()[GetParam()];
    const sweep::CleanRun run = sweep::RunClean(op);
    ASSERT_EQ(run.rv, CKR_OK);
    const std::vector<Exchange> exchanges = Exchanges(run.trace);
    std::cout << op.name << ": " << exchanges.size() << " commands\n";
    if (std::getenv("ZEMA_PRINT_COMMANDS") != nullptr)
        for (const Exchange& e : exchanges) std::cout << "  " << e.command.substr(0, 60) << " -> " << e.sw << "\n";
    const std::vector<std::string> problems = RepeatedCommands(exchanges);
    if (problems.empty()) return;
    std::ostringstream sent;
    for (const Exchange& e : exchanges) sent << "\n    " << e.command.substr(0, 40) << " -> " << e.sw;
    for (const std::string& problem : problems) ADD_FAILURE() << op.name << ": " << problem << "; sent:" << sent.str();
}

INSTANTIATE_TEST_SUITE_P(Operations, EveryWrite, ::testing::Range<std::size_t>(0, EveryWrite::Count()), EveryWrite::Name);

}  // namespace
