// The benchmark programs' main: every benchmark runs in nine rounds unless
// the command line says otherwise, and the report shows the statistics over
// the rounds (the median among them) rather than each round.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace bench {

constexpr int kRounds = 9;

inline int RunInRounds(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    bool rounds = false, aggregates = false;
    for (int i = 1; i < argc; ++i) {
        rounds = rounds || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
        aggregates = aggregates || std::strncmp(argv[i], "--benchmark_report_aggregates_only", 34) == 0;
    }
    static std::string roundsFlag = "--benchmark_repetitions=" + std::to_string(kRounds);
    static std::string aggregatesFlag = "--benchmark_report_aggregates_only=true";
    if (!rounds) args.push_back(roundsFlag.data());
    if (!aggregates) args.push_back(aggregatesFlag.data());
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
