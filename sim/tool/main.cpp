// zema-card-sim: serves one simulated ZEMA card to the vpcd reader driver
// of a running pcscd. Ending the process (or losing the connection) is the
// removal of the card.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/images/ContainerView.h"
#include "sim/images/Images.h"
#include "sim/tool/Vpcd.h"

namespace {

void Usage(std::ostream& out) {
    out << "usage: zema-card-sim --card KIND [--port 35963] [--trace FILE] [--state FILE] [--transport]\n"
           "                     [--pull-after N]\n"
           "       zema-card-sim --card KIND [--state FILE] --dump-containers\n"
           "       zema-card-sim --card KIND [--state FILE] --check-containers [--step-ended]\n"
           "\n"
           "Connects to the vpcd reader driver on 127.0.0.1:PORT and serves a simulated card.\n"
           "  --card KIND     the card to insert (see below)\n"
           "  --port N        vpcd port (35963 is the first virtual reader, 35964 the second)\n"
           "  --trace FILE    append every command and response to FILE, one hex line each\n"
           "  --state FILE    keep the card's files, PINs and keys in FILE across runs\n"
           "  --transport     the user PIN starts in its transport state\n"
           "  --pull-after N  answer N commands, then leave the reader (end the connection)\n"
           "                  before the next one: the card pulled at command N + 1\n"
           "  --dump-containers  print the card's minidriver container files (those the\n"
           "                  state FILE holds, when given) and end\n"
           "  --check-containers  print what the container files name that the card does\n"
           "                  not hold, one line each, and end (status 1 when there is any);\n"
           "                  with --step-ended also what a container step left part-way\n"
           "\n"
           "Card kinds:\n";
    for (const auto& k : sim::CardKinds()) {
        out << "  " << k.name;
        // Names are padded to a 16-column field. A name of 16 characters or more gets no padding
        // and runs straight into its description.
        for (std::size_t i = k.name.size(); i < 16; ++i) out << ' ';
        out << k.description << '\n';
    }
    out << "\nDefault PINs: user " << sim::images::kUserPin << ", SO " << sim::images::kSoPin << ", PUK "
        << sim::images::kPuk << ".\n";
}

bool WriteState(const std::string& path, const std::string& text) {
    // The text goes to path plus ".tmp" first and is then renamed over path. Someone reading path
    // therefore sees the old state or the new state, not a half-written one.
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        // The inner scope closes the stream before the rename. If the write fails, the rename is
        // skipped and the previous state file stays in place.
        if (!(out << text)) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string kind, tracePath, statePath;
    int port = 35963;
    bool transport = false, dumpContainers = false, checkContainers = false, stepEnded = false;
    std::size_t pullAfter = 0;
    // Options may come in any order. If an option is repeated, its later value overwrites the
    // earlier one.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as this option's value and advances i so the loop skips it. A
        // missing value exits with status 2, the status used for every usage error.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                std::cerr << "zema-card-sim: " << a << " needs a value\n";
                std::exit(2);
            }
            into = argv[++i];
        };
        if (a == "--help" || a == "-h") {
            Usage(std::cout);
            return 0;
        } else if (a == "--card") {
            value(kind);
        } else if (a == "--port") {
            std::string p;
            value(p);
            char* end = nullptr;
            long n = std::strtol(p.c_str(), &end, 10);
            // strtol stops at the first non-digit, so "80x" leaves *end pointing at 'x' and is
            // refused. An empty value parses as 0 and fails n <= 0. The range 1..65535 fits the
            // 16-bit port that ConnectTcp converts to.
            if (!end || *end || n <= 0 || n > 65535) {
                std::cerr << "zema-card-sim: bad port " << p << '\n';
                return 2;
            }
            port = int(n);
        } else if (a == "--trace") {
            value(tracePath);
        } else if (a == "--state") {
            value(statePath);
        } else if (a == "--transport") {
            transport = true;
        } else if (a == "--dump-containers") {
            dumpContainers = true;
        } else if (a == "--check-containers") {
            checkContainers = true;
        } else if (a == "--step-ended") {
            stepEnded = true;
        } else if (a == "--pull-after") {
            std::string n;
            value(n);
            char* end = nullptr;
            const long count = std::strtol(n.c_str(), &end, 10);
            // Zero is refused here because ServeVpcd reads a limit of 0 as no limit at all.
            if (!end || *end || count <= 0) {
                std::cerr << "zema-card-sim: bad command count " << n << '\n';
                return 2;
            }
            pullAfter = static_cast<std::size_t>(count);
        } else {
            std::cerr << "zema-card-sim: unknown argument " << a << "\n\n";
            Usage(std::cerr);
            return 2;
        }
    }
    // The card kind is the only required option.
    if (kind.empty()) {
        Usage(std::cerr);
        return 2;
    }

    std::ofstream trace;
    sim::CardOptions options;
    options.transport = transport;
    if (!tracePath.empty()) {
        // The file is opened in append mode, so successive runs add to the same trace.
        trace.open(tracePath, std::ios::app);
        if (!trace) {
            std::cerr << "zema-card-sim: cannot open " << tracePath << '\n';
            return 1;
        }
        // std::endl flushes each line, so the trace is complete up to the last command even when
        // the process is ended abruptly.
        options.trace = [&trace](const std::string& line) { trace << line << std::endl; };
    }
    auto card = sim::MakeCard(kind, options);
    if (!card) {
        std::cerr << "zema-card-sim: unknown card kind " << kind << "\n\n";
        Usage(std::cerr);
        return 2;
    }
    if (!statePath.empty()) {
        std::ifstream in(statePath, std::ios::binary);
        // A state file that cannot be opened is skipped and the card keeps its built-in contents.
        // When serving, the first save then creates the file. A file that opens but does not load
        // is an error.
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            if (!card->LoadState(text.str())) {
                std::cerr << "zema-card-sim: " << statePath << " does not hold a " << kind << " card\n";
                return 1;
            }
        }
    }

    // Dumping and checking run after the state is loaded, so they show the saved card. Neither one
    // connects or writes state.
    if (dumpContainers) {
        std::cout << sim::DumpContainerFiles(card->Mf());
        return 0;
    }
    if (checkContainers) {
        const std::vector<std::string> problems = sim::ContainerProblems(card->Mf(), stepEnded);
        for (const std::string& problem : problems) std::cout << problem << '\n';
        return problems.empty() ? 0 : 1;
    }

    std::string error;
    // The connection always goes to the loopback address; only the port can be chosen.
    int fd = sim::ConnectTcp("127.0.0.1", port, error);
    if (fd < 0) {
        std::cerr << "zema-card-sim: cannot connect to vpcd on 127.0.0.1:" << port << ": " << error << '\n';
        return 1;
    }
    // A failed save is reported and serving goes on, so the card stays in the reader with unsaved
    // changes.
    auto save = [&] {
        if (!statePath.empty() && !WriteState(statePath, card->SaveState()))
            std::cerr << "zema-card-sim: cannot write " << statePath << '\n';
    };
    // Saving once before serving writes the loaded card out even if no command ever arrives. After
    // that, ServeVpcd saves after every APDU, before its answer is sent.
    save();
    bool orderly = sim::ServeVpcd(fd, *card, save, pullAfter);
    ::close(fd);
    // Status 1 means the connection broke partway. Reaching the --pull-after count, or the peer
    // closing between messages, gives 0.
    return orderly ? 0 : 1;
}
