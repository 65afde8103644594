#include "reliability/SweepScenario.h"

#include "support/JobThread.h"

#include "update/UpdateOffer.h"

namespace Varnel::Reliability
{
namespace
{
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
    // answered costs the sweep little; every fixed wait keeps its count
    // and runs on the test host's faster clock.
    job->bootloaderLink->setTransferTimeout(transferTimeout);
    job->vendorLink->setTransferTimeout(transferTimeout);
}

UpdateCheck SweepScenario::checkForUpdates()
{
    // The decisions are the application's own; only the dialogs are left out.
    auto detected = job->detect();
    auto verdict = decideAfterDetection(detected, false, job->errorMessage);
    if (verdict.verdict == DetectionVerdict::retryWithFreshConnections)
    {
        // The internal restart: the job is made anew and looks once more.
        makeEngine();
        detected = job->detect();
        verdict = decideAfterDetection(detected, true, job->errorMessage);
    }
    if (verdict.verdict != DetectionVerdict::proceed)
        return stopped(verdict.dialog ? verdict.dialog->title + ": " + verdict.dialog->message
                                      : juce::String("the detection gave up"));

    if (!job->checkSession())
        return stopped("session check: " + job->errorMessage);
    const bool listed = job->fetchFirmwareList();
    const auto versions = listed ? job->versionTexts() : juce::StringArray();
    job->closeUsbLinks();
    if (!listed)
        return stopped("firmware list: " + job->errorMessage);

    UpdateCheck check;
    check.current.setFromNumber(detected.firmwareVersion.number);
    check.latest.setFromText(versions.isEmpty() ? juce::String() : versions[0]);
    check.offer = decideFirmwareOffer(deviceTypeName(detected.deviceType), check.current, check.latest).kind;
    return check;
}

bool SweepScenario::runUpdate(const juce::String& versionText)
{
    job->prepareUpdateToVersion(versionText);
    return Testing::runOnJobThread([this] { job->run(); });
}

bool SweepScenario::waitForDevice()
{
    // The check that follows must find the instrument as the application
    // would once the system has caught up: in its bootloader through libusb,
    // which learns of a re-enumerated device a little after the bus has it,
    // and with its firmware in the MIDI port lists, read here at once rather
    // than at the watcher's next poll, which a busy machine delays.
    const auto visible = [this]
    {
        if (!instrument->isPresent())
            return false;
        job->sysexLink.refreshDeviceLists();
        if (instrument->mode() == Sim::DeviceMode::firmware)
            return !job->sysexLink.getAvailableOutputs().isEmpty() && !job->sysexLink.getAvailableInputs().isEmpty();
        job->bootloaderLink->countDevices();
        return job->bootloaderLink->matchingDevices > 0;
    };
    return Varnel::Test::runMessageLoopUntil(visible, deviceReturnTimeoutMs);
}
} // namespace Varnel::Reliability
