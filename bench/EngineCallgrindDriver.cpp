// Verifies and programs one image against the simulated instrument, which
// already waits in its bootloader, and nothing else: the run that
// callgrind_engine.sh measures. Prints the number of bootloader requests the
// two phases made.
//   bench_engine_callgrind_driver [page count, default 124]
#include "EngineBenchWorld.h"

#include "sim/usb/UsbEmulationEnvironment.h"
#include "update/UpdateEngine.h"

#include <cstdio>

using namespace Varnel;

namespace
{
// Progress into a plain number and no waits: the costs of the product's
// own host are a store per call.
class PlainHost final : public EngineHost
{
public:
    void setProgress(double value) override { progress = value; }
    void setStatusMessage(const juce::String&) override {}
    bool shouldStop() const override { return false; }
    void wait(int milliseconds) override { juce::Thread::sleep(milliseconds); }

private:
    std::atomic<double> progress{ 0.0 };
};

int bootloaderRequestsSince(const Sim::SimulatedDevice& device, std::size_t fromIndex)
{
    const auto log = device.requestLog();
    int count = 0;
    for (auto index = fromIndex; index < log.size(); ++index)
        count += log[index].channel == Sim::Channel::bootloader ? 1 : 0;
    return count;
}

int fail(const char* what, const juce::String& why)
{
    std::fprintf(stderr, "%s: %s\n", what, why.toRawUTF8());
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    Varnel::Sim::ensureUsbEmulationPreloaded(argc, argv);
    const int pages = argc > 1 ? juce::jlimit(1, 124, juce::String(argv[1]).getIntValue()) : 124;

    Bench::EngineBenchWorld setup(pages);
    if (!setup.isReady())
        return fail("the simulated world did not start", setup.error());

    PlainHost host;
    const auto midi = setup.world().makeMidiBackend();
    auto engine = std::make_unique<UpdateEngine>(host, *midi, setup.world().endpoints());
    if (!engine->connectDevice() || engine->connectionKind != ConnectionKind::bootloader)
        return fail("no instrument in its bootloader", engine->errorMessage);
    if (engine->catalogue.loadFromFile(setup.updateFile()) != FirmwareLoadResult::ok)
        return fail("the image did not load", setup.updateFile().getFullPathName());

    const auto logStart = setup.device().requestLog().size();
    const bool updated = engine->verifyFirmware(Bench::updateVersion) && engine->programFirmware(Bench::updateVersion);
    const int requests = bootloaderRequestsSince(setup.device(), logStart);
    engine.reset();
    if (!updated)
        return fail("the update failed", juce::String(requests) + " requests made");

    std::printf("pages: %d\nbootloader requests: %d\n", pages, requests);
    return 0;
}
