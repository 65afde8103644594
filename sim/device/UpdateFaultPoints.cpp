/*
 * Turns the request log of a fault-free update into the bootloader requests where a fault can be
 * placed, and picks subsets of them. bootloaderRequestsOf walks the log once, carrying the current
 * phase from request to request. samplePoints then marks the chosen entries per phase and returns
 * them in log order. The sampleNames table serves both text conversions.
 */
#include "sim/device/UpdateFaultPoints.h"

#include "usb/UsbProtocol.h"

#include <algorithm>

namespace Varnel::Sim
{
namespace
{
namespace Protocol = UsbProtocol;

struct SampleName
{
    PointSample sample;
    const char* name;
};

// The one table for both directions: pointSampleFromText and pointSampleName each return the first
// entry that matches.
constexpr std::array sampleNames{
    SampleName{ PointSample::phaseLast, "phase-last" },
    SampleName{ PointSample::phaseEnds, "phase-ends" },
    SampleName{ PointSample::pageBoundaries, "page-boundaries" },
    SampleName{ PointSample::everyRequest, "every-request" },
};

// The phase a request opens, for the commands that open one; page transfers
// and checks belong to whichever of the two page phases is running.
std::optional<UpdatePhase> phaseOpenedBy(std::uint32_t command)
{
    switch (command)
    {
    case Protocol::sendIvCommand: return UpdatePhase::iv;
    case Protocol::eraseFirmwareVersion: return UpdatePhase::versionErase;
    case Protocol::eraseEmptyPage: return UpdatePhase::emptyPageErase;
    case Protocol::writeFirmwareVersion: return UpdatePhase::versionWrite;
    case Protocol::restartToFirmware: return UpdatePhase::restart;
    default: return std::nullopt;
    }
}

// Data chunks are recognised by the low byte alone: any command whose low byte has a nonzero
// chunkDataWords counts.
bool isPageTraffic(std::uint32_t command)
{
    return Protocol::chunkDataWords(static_cast<std::uint8_t>(command)) != 0 || command == Protocol::checkCrc
           || command == Protocol::programPage;
}
} // namespace

const char* phaseName(UpdatePhase phase)
{
    switch (phase)
    {
    case UpdatePhase::verify: return "verify";
    case UpdatePhase::iv: return "IV";
    case UpdatePhase::versionErase: return "version erase";
    case UpdatePhase::programPages: return "program pages";
    case UpdatePhase::emptyPageErase: return "empty-page erase";
    case UpdatePhase::versionWrite: return "version write";
    case UpdatePhase::restart: return "restart";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

std::vector<FaultPoint> bootloaderRequestsOf(const std::vector<LoggedRequest>& log)
{
    std::vector<FaultPoint> points;
    // Page traffic before any phase-opening command stays in verify. After a later phase has
    // opened, page traffic switches the phase back to programPages.
    auto phase = UpdatePhase::verify;
    for (const auto& request : log)
    {
        // Requests on other channels and requests with no recognised command get no point, so
        // bootloaderIndex can skip numbers.
        if (request.channel != Channel::bootloader || !request.command)
            continue;
        const auto command = *request.command;
        if (const auto opened = phaseOpenedBy(command))
            phase = *opened;
        else if (isPageTraffic(command) && phase != UpdatePhase::verify)
            phase = UpdatePhase::programPages;
        // startsPage follows the command alone, so every pageDataChunk request is marked, wherever
        // it falls in its page.
        points.push_back({ request.index, request.channelIndex, command, phase, command == Protocol::pageDataChunk });
    }
    return points;
}

std::optional<PointSample> pointSampleFromText(const juce::String& text)
{
    for (const auto& entry : sampleNames)
        if (text == entry.name)
            return entry.sample;
    return std::nullopt;
}

const char* pointSampleName(PointSample sample)
{
    for (const auto& entry : sampleNames)
        if (entry.sample == sample)
            return entry.name;
    return "?";
}

std::vector<FaultPoint> samplePoints(const std::vector<FaultPoint>& requests, PointSample sample)
{
    if (sample == PointSample::everyRequest)
        return requests;

    // Flags merge overlapping picks and keep log order: in a one-request phase, first, middle and
    // last are the same index.
    std::vector<bool> chosen(requests.size(), false);
    for (const auto phase : updatePhases)
    {
        std::vector<std::size_t> inPhase;
        for (std::size_t i = 0; i < requests.size(); ++i)
            if (requests[i].phase == phase)
                inPhase.push_back(i);
        if (inPhase.empty())
            continue;
        chosen[inPhase.back()] = true;
        if (sample == PointSample::phaseLast)
            continue;
        chosen[inPhase.front()] = true;
        // The middle is at size / 2: five requests give positions 0, 2 and 4; four give 0, 2 and
        // 3.
        chosen[inPhase[inPhase.size() / 2]] = true;
    }
    // Adds every page start on top of the phase ends already chosen.
    if (sample == PointSample::pageBoundaries)
        for (std::size_t i = 0; i < requests.size(); ++i)
            chosen[i] = chosen[i] || requests[i].startsPage;

    std::vector<FaultPoint> points;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (chosen[i])
            points.push_back(requests[i]);
    return points;
}
} // namespace Varnel::Sim
