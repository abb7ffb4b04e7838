// A writing run over many files and its undo, under chosen descriptor limits (by default the
// usual desktop ones: 1024 soft, 4096 hard): how many old contents stay open, how many go to the
// spill file, the times, and whether every file came back byte for byte. The last line gives
// the undo's time against the run it took back (the aim: at most 1.2 x).
//   bench_undo [files] [soft limit] [hard limit] [rounds]

#include "platform/file_facts.h"
#include "platform/file_system.h"
#include "run/batch_run.h"
#include "run/undo_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
using namespace orvane;

namespace {

class PlainFacts final : public platform::FileFacts
{
public:
    std::string typeDescription(const std::string &) const override { return "file"; }
    std::string shortDate(std::int64_t) const override { return "-"; }
    std::string thousandsSeparator() const override { return ","; }
};

class CountingSink final : public RunSink
{
public:
    void fileVisited(const std::string &, std::int64_t) override { }
    void fileListed(const ResultRow &, std::int64_t) override { ++listed; }
    void failure(const RunFailure &failure) override
    {
        if (++failures <= 3)
            std::fprintf(stderr, "failure: %s: %s\n", failure.path.c_str(), failure.reason.c_str());
    }
    void summary(const RunSummary &summary) override { text = SummaryText(summary); }
    long listed = 0;
    long failures = 0;
    std::string text;
};

std::string content(int i)
{
    return "line one of file " + std::to_string(i) + "\nthe year 2025 here\nlast line\n";
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    rlimit limit {};
    limit.rlim_cur = argc > 2 ? rlim_t(std::atol(argv[2])) : 1024;
    limit.rlim_max = argc > 3 ? rlim_t(std::atol(argv[3])) : 4096;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        std::perror("setrlimit");

    const fs::path root = fs::temp_directory_path() / "orvane-bench-undo";
    fs::remove_all(root);
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / 1000));
        if (i % 1000 == 0)
            fs::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt"), std::ios::binary) << content(i);
    }

    RunSettings settings;
    settings.Mask = "*.txt";
    settings.SearchPath = root.string();
    settings.FindText = "2025";
    settings.InsertText = "2026";
    settings.RowDetails = false;
    PlainFacts facts;
    RunState state;
    UndoStore store;
    CountingSink run;
    auto start = std::chrono::steady_clock::now();
    ExecuteRun(settings, state, run, facts); // a run without undo, for comparison
    const double plain = seconds(start);
    settings.FindText = "2026";
    settings.InsertText = "2025"; // back to the start, kept for undo this time
    // Rounds of a run kept for undo and its undo, which leaves the tree as the round found it:
    // on a shared machine one pair of timings says little, their medians more.
    std::vector<double> kept;
    std::vector<double> undos;
    long wrong = 0;
    long failures = 0;
    for (int round = 0; round < rounds; ++round) {
        start = std::chrono::steady_clock::now();
        BeginRun(state);
        WalkRun(settings, state, run, facts, &store);
        kept.push_back(seconds(start));
        const UndoStore::Totals totals = store.totals();
        std::printf("files %d, limit %lu/%lu: run without undo %.2f s, with undo %.2f s; undo "
                    "holds %zu files, %llu bytes, %zu descriptors, %zu spilled; failures %ld\n",
                    files, (unsigned long)limit.rlim_cur, (unsigned long)limit.rlim_max, plain,
                    kept.back(), totals.files, (unsigned long long)totals.bytes, totals.descriptors,
                    totals.spilled, run.failures);

        CountingSink undone;
        start = std::chrono::steady_clock::now();
        BeginRun(state);
        store.undo(state, undone, facts);
        undos.push_back(seconds(start));
        long notBack = 0;
        for (int i = 0; i < files; ++i) {
            std::ifstream in(root / ("d" + std::to_string(i / 1000))
                                 / ("f" + std::to_string(i) + ".txt"),
                             std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            std::string expected = content(i);
            for (std::size_t at = expected.find("2025"); at != std::string::npos;
                 at = expected.find("2025", at))
                expected.replace(at, 4, "2026");
            if (text.str() != expected && ++notBack <= 3)
                std::fprintf(stderr, "not as before: f%d.txt holds \"%s\"\n", i,
                             text.str().c_str());
        }
        wrong += notBack;
        failures += undone.failures;
        std::printf("undo %.2f s: \"%s\", failures %ld, files not as before %ld, descriptors "
                    "open after %zu\n",
                    undos.back(), undone.text.c_str(), undone.failures, notBack,
                    platform::openDescriptorCount());
    }
    const double run1 = median(kept);
    const double undo1 = median(undos);
    std::printf("undo/run over %d rounds, medians: run %.3f s, undo %.3f s, ratio %.2f (against "
                "the run without undo %.2f)\n",
                rounds, run1, undo1, undo1 / run1, undo1 / plain);
    fs::remove_all(root);
    return wrong == 0 && failures == 0 ? 0 : 1;
}
