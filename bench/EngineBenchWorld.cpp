/*
 * Times an update's page traffic and builds its simulated world. TimingEngineHost stamps the
 * status lines that open and close verifying and programming. EngineBenchWorld writes a two-image
 * Tocca II repository to a fresh temp folder, starts a SimulatedWorld on it and adds an instrument
 * that starts in its bootloader, keeping the first failure in `problem`. pageTrafficRequests cuts
 * that traffic out of a request log.
 */
#include "EngineBenchWorld.h"

#include "fwserver/DemoRepository.h"
#include "model/FirmwareFileFormat.h"
#include "usb/UsbProtocol.h"

namespace Varnel::Bench
{
void TimingEngineHost::setStatusMessage(const juce::String& message)
{
    if (message.startsWith("Verifying firmware"))
        verifyStarted = Clock::now();
    else if (message.startsWith("Waiting for device to restart"))
        programEnded = Clock::now();
}

std::optional<double> TimingEngineHost::pageTrafficSeconds() const
{
    // Empty unless both status lines arrived since the last reset, so a failed update reports no
    // time.
    if (!verifyStarted || !programEnded)
        return std::nullopt;
    return std::chrono::duration<double>(*programEnded - *verifyStarted).count();
}

void TimingEngineHost::reset()
{
    verifyStarted.reset();
    programEnded.reset();
}

EngineBenchWorld::EngineBenchWorld(int updatePageCount)
    : repository(juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getChildFile("varnel-bench-repository-" + juce::Uuid().toDashedString()))
{
    const auto firstPage = static_cast<std::uint32_t>(FirmwareFileFormat::firstPage);
    // Page ranges are inclusive: with 124 pages the update spans firstPage to firstPage + 123.
    const std::vector<Server::DemoFirmware> firmwares{
        { DeviceType::tocca2, "4.2", firstPage, firstPage + 3 },
        { DeviceType::tocca2, updateVersion, firstPage, firstPage + static_cast<std::uint32_t>(updatePageCount) - 1 },
    };
    const auto files = Server::writeDemoRepository(repository, firmwares);
    // Only exactly two written files count as success; the second is kept as the update image.
    if (files.size() != 2)
    {
        problem = "could not write the benchmark repository";
        return;
    }
    updateImage = files[1];

    Sim::WorldOptions options;
    options.repository = repository;
    simulation = std::make_unique<Sim::SimulatedWorld>(options);
    if (!simulation->isReady())
    {
        problem = simulation->error();
        return;
    }
    Sim::DeviceSettings settings;
    settings.model = DeviceType::tocca2;
    settings.startMode = Sim::DeviceMode::bootloader;
    instrument = simulation->addDevice(settings);
}

// The instrument goes before the world that holds it, and the repository folder is deleted last.
EngineBenchWorld::~EngineBenchWorld()
{
    instrument.reset();
    simulation.reset();
    repository.deleteRecursively();
}

std::vector<std::vector<std::uint8_t>> pageTrafficRequests(const std::vector<Sim::LoggedRequest>& log,
                                                           std::size_t fromIndex)
{
    std::vector<std::vector<std::uint8_t>> requests;
    // std::min clamps the start index, so an index past the end yields an empty list.
    for (auto entry = log.begin() + static_cast<std::ptrdiff_t>(std::min(fromIndex, log.size())); entry != log.end();
         ++entry)
    {
        if (entry->channel != Sim::Channel::bootloader || !entry->command)
            continue;
        // The restart request ends the collection and is itself left out.
        if (*entry->command == UsbProtocol::restartToFirmware)
            break;
        // Bootloader requests before the first page chunk are skipped; from that chunk on, each
        // one is kept.
        if (requests.empty() && *entry->command != UsbProtocol::pageDataChunk)
            continue;
        requests.push_back(entry->bytes);
    }
    return requests;
}
} // namespace Varnel::Bench
