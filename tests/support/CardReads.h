// The reads in a reader's trace: each READ BINARY and READ RECORD with the
// application and file it went to, so that a test can tell whether a file
// was read twice.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace cardreads {

// One read: "application/file/command", the application as its AID (or MF),
// the file as its identifier.
inline std::vector<std::string> ReadsIn(const std::vector<std::string>& trace) {
    std::vector<std::string> reads;
    std::string application = "MF", file = "-";
    for (const std::string& line : trace) {
        if (line.size() < 10 || line.compare(0, 2, "> ") != 0) continue;
        const std::string command = line.substr(2);
        const std::string ins = command.substr(2, 2), p1p2 = command.substr(4, 4);
        if (ins == "A4" && p1p2 == "040C") {
            application = command.substr(10);
            file = "-";
        } else if (ins == "A4" && p1p2 == "000C") {
            application = "MF";
            file = "-";
        } else if (ins == "A4" && (p1p2 == "020C" || p1p2 == "0204")) {
            file = command.substr(10, 4);
        } else if (ins == "B0" || ins == "B2" || ins == "B3") {
            reads.push_back(application + "/" + file + "/" + command);
        }
    }
    return reads;
}

// The reads that occur more than once.
inline std::vector<std::string> Repeated(const std::vector<std::string>& reads) {
    std::map<std::string, int> seen;
    std::vector<std::string> repeated;
    for (const std::string& r : reads)
        if (++seen[r] == 2) repeated.push_back(r);
    return repeated;
}

}  // namespace cardreads
