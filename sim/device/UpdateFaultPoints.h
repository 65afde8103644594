#pragma once

#include "sim/device/SimulatedDevice.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Varnel::Sim
{
// The stretches of an update's bootloader traffic, in the order they run.
// Entering and identifying the bootloader counts as part of the verification
// that opens with it.
enum class UpdatePhase
{
    verify,
    iv,
    versionErase,
    programPages,
    emptyPageErase,
    versionWrite,
    restart,
};

inline constexpr std::array updatePhases{ UpdatePhase::verify,         UpdatePhase::iv,
                                          UpdatePhase::versionErase,   UpdatePhase::programPages,
                                          UpdatePhase::emptyPageErase, UpdatePhase::versionWrite,
                                          UpdatePhase::restart };

const char* phaseName(UpdatePhase phase);

// One bootloader request of a fault-free update: where a fault can be put.
struct FaultPoint
{
    // Index in the device's request log (all channels).
    int requestIndex = 0;
    // Index among the device's bootloader requests.
    int bootloaderIndex = 0;
    std::uint32_t command = 0;
    UpdatePhase phase = UpdatePhase::verify;
    // The first chunk of a page's data.
    bool startsPage = false;
};

// The bootloader requests of the log of a fault-free update, each with its
// phase. Requests of the other channels are left out.
std::vector<FaultPoint> bootloaderRequestsOf(const std::vector<LoggedRequest>& log);

// Which requests of an update get a fault.
enum class PointSample
{
    phaseLast,      // the last request of each phase
    phaseEnds,      // the first, the middle and the last request of each phase
    pageBoundaries, // the phase ends and the first request of every page transfer
    everyRequest,
};

// "phase-last", "phase-ends", "page-boundaries" or "every-request".
std::optional<PointSample> pointSampleFromText(const juce::String& text);
const char* pointSampleName(PointSample sample);

// The chosen requests, in log order.
std::vector<FaultPoint> samplePoints(const std::vector<FaultPoint>& requests, PointSample sample);
} // namespace Varnel::Sim
