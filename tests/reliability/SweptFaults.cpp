#include "reliability/SweptFaults.h"

namespace Varnel::Reliability
{
namespace
{
// The word a bootloader gives for a request it refuses; no step accepts it.
constexpr std::uint32_t unacceptedAnswer = 0xEE;

Sim::FaultKind simulatedKind(SweptFault fault)
{
    switch (fault)
    {
    case SweptFault::noAnswer: return Sim::FaultKind::noAnswer;
    case SweptFault::unplug: return Sim::FaultKind::unplug;
    case SweptFault::wrongAnswer:
    case SweptFault::refused: return Sim::FaultKind::wrongAnswer;
    case SweptFault::powerLoss: return Sim::FaultKind::powerLoss;
    }
    return Sim::FaultKind::noAnswer;
}
} // namespace

const char* sweptFaultName(SweptFault fault)
{
    switch (fault)
    {
    case SweptFault::noAnswer: return "no answer";
    case SweptFault::unplug: return "unplug";
    case SweptFault::wrongAnswer: return "wrong answer";
    case SweptFault::refused: return "refused";
    case SweptFault::powerLoss: return "power loss";
    }
    return "?";
}

Sim::Fault simulatedFaultAt(SweptFault fault, const FaultPoint& point)
{
    auto simulated = Sim::Fault(simulatedKind(fault))
                         .atRequestIndex(point.requestIndex)
                         .onChannel(Sim::Channel::bootloader)
                         .onCommand(point.command);
    if (fault == SweptFault::wrongAnswer || fault == SweptFault::refused)
        simulated.answering(unacceptedAnswer);
    if (fault == SweptFault::refused)
        simulated.notCarriedOut();
    return simulated;
}

bool faultStruck(const std::vector<Sim::LoggedRequest>& log, SweptFault fault, const FaultPoint& point)
{
    const auto index = static_cast<std::size_t>(point.requestIndex);
    return index < log.size() && log[index].fault == simulatedKind(fault);
}
} // namespace Varnel::Reliability
