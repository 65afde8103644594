#pragma once

#include "sim/device/UpdateFaultPoints.h"

#include <array>

namespace Varnel::Reliability
{
// The faults the sweep puts on one bootloader request at a time.
enum class SweptFault
{
    // No answer: the host's read times out.
    noAnswer,
    // The instrument is unplugged while the host waits for the answer, and
    // plugged in again before the user tries once more.
    unplug,
    // The request is carried out, but answered with a word no step accepts.
    wrongAnswer,
    // The request is refused with that word and not carried out.
    refused,
    // The instrument restarts at once into its bootloader, keeping its flash.
    powerLoss,
    // The request is carried out and answered after the host's read timed
    // out; the answers after it keep their order behind it.
    lateAnswer,
    // The same, answered just inside the host's wait.
    slowAnswer,
    // The request is carried out, its answer lost, and the IN endpoint
    // halts until the host clears it.
    stall,
};

inline constexpr std::array sweptFaults{ SweptFault::noAnswer,   SweptFault::unplug,    SweptFault::wrongAnswer,
                                         SweptFault::refused,    SweptFault::powerLoss, SweptFault::lateAnswer,
                                         SweptFault::slowAnswer, SweptFault::stall };

const char* sweptFaultName(SweptFault fault);

// The simulated instrument's fault for the request at the point; it fires
// only when that request is the planned command.
Sim::Fault simulatedFaultAt(SweptFault fault, const Sim::FaultPoint& point);

// The fault hit the request at the point.
bool faultStruck(const std::vector<Sim::LoggedRequest>& log, SweptFault fault, const Sim::FaultPoint& point);
} // namespace Varnel::Reliability
