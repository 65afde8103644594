// verifyImage of a full 124-page image next to a plain SHA-256 of the same
// bytes: verification adds the header, page and trailer checks on top of the
// digest, and should cost at most three digests.
#include <model/FirmwareCatalogue.h>
#include <pack/FirmwarePacker.h>

#include <benchmark/benchmark.h>
#include <juce_cryptography/juce_cryptography.h>

#include <chrono>
#include <cstdio>

using namespace Varnel;

namespace
{
// Built once, outside any timing: a tocca2 image of version 4.1 with one pattern page for each
// page number 4 to 127 (124 pages), and a list entry whose version and digest match it, so
// verifyImage is expected to give ok.
struct FullImage
{
    juce::MemoryBlock image;
    FirmwareListEntry entry;

    FullImage()
    {
        FirmwareImageContent content;
        content.model = DeviceType::tocca2;
        content.versionNumber = FirmwareVersion::textToNumber("4.1");
        for (std::uint32_t page = 4; page <= 127; ++page)
            content.pages.push_back(makePatternPage(page));
        image = packFirmwareImage(content);
        entry.version.setFromText("4.1");
        entry.sha256 = sha256HexOf(image);
    }
};

// A function-local static, so both benchmarks and reportRatio share one image and build it before
// any of their timing starts.
const FullImage& fullImage()
{
    static const FullImage instance;
    return instance;
}

void plainSha256(benchmark::State& state)
{
    const auto& image = fullImage().image;
    for (auto _ : state)
        benchmark::DoNotOptimize(juce::SHA256(image.getData(), image.getSize()).toHexString());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.getSize()));
}

void verifyFullImage(benchmark::State& state)
{
    const auto& full = fullImage();
    FirmwareCatalogue catalogue;
    catalogue.deviceType = DeviceType::tocca2;
    for (auto _ : state)
    {
        // The image is restored untimed each round, so each verification starts from the same
        // bytes and the copy is not charged to verifyImage.
        state.PauseTiming();
        catalogue.image = full.image;
        state.ResumeTiming();
        // Any result other than ok ends this benchmark with an error rather than timing a refusal.
        if (catalogue.verifyImage(full.entry) != FirmwareLoadResult::ok)
            state.SkipWithError("the image did not verify");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * full.image.getSize()));
}

BENCHMARK(plainSha256)->Unit(benchmark::kMicrosecond);
BENCHMARK(verifyFullImage)->Unit(benchmark::kMicrosecond);

// Mean steady-clock seconds of one call, over runs calls made back to back.
template <typename Work>
double secondsPerRun(Work&& work, int runs)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i)
        work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

// The ratio in one line, measured back to back so both see the same machine.
void reportRatio()
{
    const auto& full = fullImage();
    FirmwareCatalogue catalogue;
    catalogue.deviceType = DeviceType::tocca2;
    constexpr int runs = 200;
    const double digest = secondsPerRun(
        [&] { benchmark::DoNotOptimize(juce::SHA256(full.image.getData(), full.image.getSize()).toHexString()); },
        runs);
    const double verify = secondsPerRun(
        [&]
        {
            // Unlike in verifyFullImage, the copy of the image is inside the timed work here, so
            // the ratio counts it as part of verification.
            catalogue.image = full.image;
            benchmark::DoNotOptimize(catalogue.verifyImage(full.entry));
        },
        runs);
    // The ratio is verify time over digest time; for example 900 us against 400 us prints 2.25,
    // within the target of 3.00.
    std::printf("verifyImage / SHA-256 of a 124-page image: %.2f (target <= 3.00; %.1f us vs %.1f us)\n",
                verify / digest, verify * 1e6, digest * 1e6);
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    reportRatio();
    benchmark::Shutdown();
    return 0;
}
