// Building and decoding a 64 MB system-software image, and packing and unpacking a package with a
// 64 MB PLC file. Every file goes through the streams piece by piece, so the peak resident memory
// must stay where it was before the run, far below the size of the files: the counters
// peak_rss_kb (the process's high-water mark after the run) and rss_growth_kb (how far the run
// raised it) show it beside file_kb, the size of the file carried.

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <cstdint>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "formats/package.h"
#include "formats/system_image.h"
#include "platform/binary_stream.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr std::int64_t kFileSize = 64 * 1024 * 1024;

long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One folder for the whole run, holding the 64 MB files, removed at the end.
class BenchFolder {
public:
    BenchFolder() : m_folder("quilan-bench") {
        std::filesystem::create_directory(m_folder / "cnc");
        std::filesystem::create_directory(m_folder / "backup");
        writeRandomFile(cnc() + "KORAX");
        writeRandomFile(cnc() + "plc.lad");
    }

    std::string cnc() const { return m_folder / "cnc/"; }
    std::string backup() const { return m_folder / "backup/"; }
    std::string package() const { return m_folder / "ParamterAndPLC"; }

private:
    static void writeRandomFile(const std::string& path) {
        std::mt19937 random(42);
        BinaryOutputStream out;
        if (!out.open(path)) {
            throw std::runtime_error("cannot create " + path);
        }
        for (std::int64_t i = 0; i < kFileSize; ++i) {
            out.put(static_cast<std::uint8_t>(random()));
        }
        if (!out.close()) {
            throw std::runtime_error("cannot write " + path);
        }
    }

    TempFolder m_folder;
};

BenchFolder* g_bench = nullptr;

void reportMemory(benchmark::State& state, long before) {
    long peak = peakRssKb();
    state.counters["peak_rss_kb"] = static_cast<double>(peak);
    state.counters["rss_growth_kb"] = static_cast<double>(peak - before);
    state.counters["file_kb"] = static_cast<double>(kFileSize / 1024);
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_BuildSystemImage(benchmark::State& state) {
    long before = peakRssKb();
    for (auto _ : state) {
        if (BuildSystemImage(g_bench->cnc(), g_bench->cnc() + "MYNEWKORAX") !=
            ImageBuildResult::ImageBuilt) {
            state.SkipWithError("image not built");
        }
    }
    reportMemory(state, before);
}
BENCHMARK(BM_BuildSystemImage)->Unit(benchmark::kMillisecond);

void BM_DecodeSystemImage(benchmark::State& state) {
    BuildSystemImage(g_bench->cnc(), g_bench->cnc() + "MYNEWKORAX");
    long before = peakRssKb();
    for (auto _ : state) {
        if (!DecodeSystemImage(g_bench->cnc() + "MYNEWKORAX", g_bench->backup(), false)) {
            state.SkipWithError("image not decoded");
        }
    }
    reportMemory(state, before);
}
BENCHMARK(BM_DecodeSystemImage)->Unit(benchmark::kMillisecond);

void BM_BuildPackage(benchmark::State& state) {
    long before = peakRssKb();
    for (auto _ : state) {
        BuildPackage(g_bench->cnc(), g_bench->package());
    }
    reportMemory(state, before);
}
BENCHMARK(BM_BuildPackage)->Unit(benchmark::kMillisecond);

void BM_UnpackPackage(benchmark::State& state) {
    BuildPackage(g_bench->cnc(), g_bench->package());
    long before = peakRssKb();
    for (auto _ : state) {
        if (!UnpackPackage(g_bench->package(), g_bench->backup(), false)) {
            state.SkipWithError("package not unpacked");
        }
    }
    reportMemory(state, before);
}
BENCHMARK(BM_UnpackPackage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    BenchFolder folder;
    g_bench = &folder;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_bench = nullptr;
    return 0;
}
