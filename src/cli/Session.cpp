/*
 * Drives one command against the device through an UpdateEngine that the session owns and may
 * rebuild, passing every outcome to the Report. detectDevice comes first and stores detectedType
 * and detectedVersion, which nameDevice and the offline hint in fetchVersions read later.
 * confirmAndRun hands over to runUpdate only on a confirmed answer. A retried detection replaces
 * the engine, so a reference from engine() should be taken after detectDevice.
 */
#include "cli/Session.h"

#include "cli/ExitCode.h"
#include "cli/InterruptGuard.h"

#include "update/OfflineUpdateOffer.h"
#include "update/UpdateOffer.h"
#include "update/UpdateResultDialog.h"

#include <atomic>
#include <thread>

namespace Varnel::Cli
{
namespace
{
// How long, in milliseconds, each pass of runUpdate's waiting loop stays in JUCE's dispatch loop
// before it redraws progress and checks for an interrupt; 50 ms gives about twenty redraws a
// second.
constexpr int progressRedrawMs = 50;
}

Session::Session(DeviceEnvironment& deviceEnvironment, Report& commandReport, Console& commandConsole,
                 SessionOptions sessionOptions)
    : environment(deviceEnvironment)
    , report(commandReport)
    , console(commandConsole)
    , options(sessionOptions)
    , host(commandReport, commandConsole)
{
    makeEngine();
}

Session::~Session() = default;

void Session::makeEngine()
{
    // The old engine goes first: it releases libusb and the MIDI ports
    // before new ones are opened.
    updateEngine.reset();
    updateEngine = std::make_unique<UpdateEngine>(host, environment.midiBackend(), environment.endpoints());
}

bool Session::detectDevice(bool printDetails)
{
    // The detect command reports the device as it finds it; every other
    // command brings one stranded in its bootloader back to its firmware.
    const auto waitingDevice =
        printDetails ? UpdateEngine::WaitingDevice::leaveAsFound : UpdateEngine::WaitingDevice::startFirmware;
    auto result = updateEngine->detect(waitingDevice);
    // The flag tells decideAfterDetection whether this is already the retry; this method makes at
    // most one retry.
    auto decision = decideAfterDetection(result, false, updateEngine->errorMessage);
    if (decision.verdict == DetectionVerdict::retryWithFreshConnections)
    {
        report.note("A device answered with errors; trying once more with fresh connections...");
        report.fact("retriedWithFreshConnections", true);
        // Rebuilding the engine is what makes the second detection run on fresh connections.
        makeEngine();
        result = updateEngine->detect(waitingDevice);
        decision = decideAfterDetection(result, true, updateEngine->errorMessage);
    }

    // Type and version are stored whatever the verdict, before the device is reported.
    detectedType = normalisedDeviceType(result.deviceType);
    detectedVersion.setFromNumber(result.firmwareVersion.number);
    report.device(result, updateEngine->connectionKind, printDetails);
    if (decision.dialog)
        report.dialog(*decision.dialog);
    return decision.verdict == DetectionVerdict::proceed;
}

bool Session::fetchVersions(juce::StringArray& versions)
{
    // Each step runs only if the one before it succeeded. The USB links are closed whenever the
    // session check passed, whether or not the list came, and before any failure is reported.
    const bool sessionConfirmed = updateEngine->checkSession();
    const bool listed = sessionConfirmed && updateEngine->fetchFirmwareList();
    if (listed)
        versions = updateEngine->versionTexts();
    if (sessionConfirmed)
        updateEngine->closeUsbLinks();
    if (listed)
        return true;

    // On failure the user gets the list-failure dialog, the latest-file address as a JSON fact,
    // and a terminal hint naming the install command.
    report.dialog(firmwareListFailureDialog(updateEngine->errorMessage));
    const auto address = updateEngine->downloadLatestUrl();
    report.fact("offlineDownloadUrl", address);
    report.note("Update offline: download the firmware file for your " + deviceTypeName(detectedType) + " from "
                + address + " and install it with: varnel-fwupdate install <file>");
    return false;
}

void Session::nameDevice()
{
    deviceName = deviceTypeName(detectedType);
    currentVersion.setFromNumber(detectedVersion.number);
}

int Session::confirmAndRun(const juce::String& question)
{
    report.fact("confirmation", question);
    switch (askConfirmation(question, options.answeredYes, options.mayPrompt, console))
    {
    case ConfirmationAnswer::confirmed:
        // With --yes nothing was typed, so the note records that the answer came from the flag.
        if (options.answeredYes)
            report.note(question + ": yes (--yes)");
        return runUpdate();
    case ConfirmationAnswer::declined:
        report.fact("declined", true);
        report.note("Nothing was changed.");
        return exitFailure;
    // Falls out of the switch to the usage error below, which returns exitUsage rather than
    // exitFailure.
    case ConfirmationAnswer::nobodyToAsk: break;
    }
    // A false mayPrompt is reported as the --json case; otherwise prompting was allowed, but there
    // was no terminal.
    const juce::String reason = options.mayPrompt ? "there is no terminal to ask on" : "--json never asks";
    report.usageError("'" + question + "' was not confirmed: " + reason
                      + "; add --yes to go ahead. Nothing was changed.");
    return exitUsage;
}

int Session::runUpdate()
{
    // The run executes on a thread of its own while this (message) thread
    // keeps JUCE's message loop going: the SysEx link learns of the device's
    // MIDI ports coming back after its restarts from there.
    const InterruptGuard interruptGuard;
    // Keeps the warning to a single line however many interrupts arrive during the run.
    bool interruptNoted = false;
    // Atomic because the job thread writes it while this thread polls it.
    std::atomic<bool> finished{ false };
    console.beginProgress();
    // The lambda holds `finished` by reference; the join below keeps that local alive until the
    // thread has ended.
    std::thread job(
        [this, &finished]
        {
            updateEngine->run();
            finished = true;
        });
    while (!finished)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(progressRedrawMs);
        console.drawProgress();
        if (interruptGuard.interruptRequested() && !interruptNoted)
        {
            console.printErrorLine("The firmware update cannot be interrupted safely; please wait until it ends.");
            interruptNoted = true;
        }
    }
    // `finished` is set as the job's last step, so this join returns almost at once. After it, the
    // engine's results below are read without racing the job thread.
    job.join();
    console.endProgress();

    const bool succeeded = updateEngine->succeeded;
    const auto message = updateEngine->outcomeMessage();
    report.updateOutcome(succeeded, message);
    report.dialog(updateResultDialog(succeeded, deviceName, targetVersion, message));
    return succeeded ? exitSuccess : exitFailure;
}
} // namespace Varnel::Cli
