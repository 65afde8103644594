/*
 * Builds the engine's links and catalogue from the MIDI backend and server endpoints, and supplies
 * the small calls used between runs: the list request, the download address, the version texts and
 * the preparation of the next run. Failures go through failWith, which stores the sentence in
 * errorMessage and returns false, so a caller can return its result directly. outcomeMessage
 * reports that sentence only while succeeded is false.
 */
#include "update/UpdateEngine.h"

#include "model/FirmwareServerUrls.h"

namespace Varnel
{
// Members are initialised in declaration order, and endpoints is declared last, so catalogue reads
// serverEndpoints before endpoints takes it by move.
UpdateEngine::UpdateEngine(EngineHost& engineHost, MidiBackend& midiBackend, ServerEndpoints serverEndpoints)
    : bootloaderLink(std::make_unique<BootloaderLink>())
    , catalogue(serverEndpoints.firmwareServerBase)
    , sysexLink(midiBackend)
    , vendorLink(std::make_unique<VendorLink>())
    , host(engineHost)
    , endpoints(std::move(serverEndpoints))
{
}

UpdateEngine::~UpdateEngine() = default;

bool UpdateEngine::fetchFirmwareList()
{
    const auto failure = catalogue.downloadList(normalisedDeviceType(deviceModel));
    // An empty failure text means the list arrived. Otherwise the text becomes errorMessage and
    // the call returns false.
    return failure.isEmpty() || failWith(failure);
}

juce::String UpdateEngine::downloadLatestUrl() const
{
    return Varnel::downloadLatestUrl(endpoints.firmwareServerBase, normalisedDeviceType(deviceModel));
}

juce::StringArray UpdateEngine::versionTexts() const
{
    return catalogue.versionTexts();
}

void UpdateEngine::prepareUpdateToVersion(const juce::String& versionText)
{
    // Clearing the file makes the next run take the online path, because runFirmwareUpdate tests
    // offlineFile against an empty File.
    offlineFile = juce::File();
    // A text that is not in the current list gives index -1, which the run then refuses.
    selectedVersionIndex = catalogue.versionTexts().indexOf(versionText);
}

void UpdateEngine::prepareUpdateFromFile(const juce::File& file)
{
    offlineFile = file;
}

juce::String UpdateEngine::outcomeMessage() const
{
    return succeeded ? juce::String() : errorMessage;
}

bool UpdateEngine::stopRequested() const
{
    return host.shouldStop();
}

juce::String UpdateEngine::linkError(LinkResult result) const
{
    return linkErrorMessage(result, bootloaderLink->supportInfo());
}

bool UpdateEngine::failWith(const juce::String& message)
{
    errorMessage = message;
    return false;
}

bool UpdateEngine::failWithLink(LinkResult result)
{
    return failWith(linkError(result));
}
} // namespace Varnel
