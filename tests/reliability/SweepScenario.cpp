#include "reliability/SweepScenario.h"

#include "support/JobThread.h"

namespace Varnel::Reliability
{
namespace
{
// Longer than one poll of the SysEx link's device-list watcher.
constexpr int portListSettleMs = 250;
constexpr int deviceReturnTimeoutMs = 10000;

UpdateCheck stopped(const juce::String& problem)
{
    UpdateCheck check;
    check.problem = problem;
    return check;
}

Sim::WorldOptions optionsFor(const SweepRepository& repository)
{
    Sim::WorldOptions options;
    options.repository = repository.folder();
    return options;
}
} // namespace

SweepScenario::SweepScenario(const SweepRepository& repository, const SweepSettings& settings)
    : world(optionsFor(repository))
    , transferTimeout(settings.transferTimeout)
{
    if (!world.isReady())
        return;
    Sim::DeviceSettings deviceSettings;
    deviceSettings.model = repository.model();
    deviceSettings.reenumerationDelay = settings.reenumerationDelay;
    instrument = world.addDevice(deviceSettings);
    midi = world.makeMidiBackend();
    makeEngine();
}

SweepScenario::~SweepScenario()
{
    // Every libusb context goes before the world's USB emulation.
    job.reset();
}

void SweepScenario::makeEngine()
{
    job.reset();
    job = std::make_unique<UpdateEngine>(host, *midi, world.endpoints());
    // Only the transfer time-out is shortened, so a request that is never
    // answered costs the sweep little; every specified wait keeps its count
    // and runs on the test host's faster clock.
    job->bootloaderLink->setTransferTimeout(transferTimeout);
    job->vendorLink->setTransferTimeout(transferTimeout);
}

UpdateCheck SweepScenario::checkForUpdates()
{
    auto detected = job->detect();
    // A device that does not answer properly makes the application rebuild
    // its window and job and look once more.
    if (detected.deviceType == DeviceType::invalid && detected.hasCommunicationError)
    {
        makeEngine();
        detected = job->detect();
    }
    if (detected.deviceType == DeviceType::invalid)
        return stopped(detected.hasCommunicationError ? "the device does not answer properly: " + job->errorMessage
                                                      : juce::String("no device connected"));
    if (detected.hasMultipleDevices)
        return stopped("several devices connected");
    if (detected.hasOldBootloader)
        return stopped("old bootloader");

    if (!job->checkSession())
        return stopped("session check: " + job->errorMessage);
    const bool listed = job->fetchFirmwareList();
    const auto versions = job->versionTexts();
    job->closeUsbLinks();
    if (!listed)
        return stopped("firmware list: " + job->errorMessage);

    UpdateCheck check;
    check.current.setFromNumber(detected.firmwareVersion.number);
    check.latest.setFromText(versions.isEmpty() ? juce::String() : versions[0]);
    check.offersUpdate = !check.current.isValid() || check.current.number != check.latest.number;
    return check;
}

bool SweepScenario::runUpdate(const juce::String& versionText)
{
    job->prepareUpdateToVersion(versionText);
    return Testing::runOnJobThread([this] { job->run(); });
}

bool SweepScenario::waitForDevice()
{
    const bool back =
        Varnel::Test::runMessageLoopUntil([this] { return instrument->isPresent(); }, deviceReturnTimeoutMs);
    Varnel::Test::runMessageLoopUntil([] { return false; }, portListSettleMs);
    return back;
}
} // namespace Varnel::Reliability
