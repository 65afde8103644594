/*
 * Maps each swept fault onto a simulator fault and names it for reports. simulatedFaultAt builds
 * the fault aimed at one planned bootloader request: refused and wrong answers share a simulator
 * kind and differ only by notCarriedOut, while late and slow answers share a kind and differ in
 * their delay. faultStruck reads the request log afterwards to tell whether the planned request
 * really met that kind.
 */
#include "reliability/SweptFaults.h"

namespace Varnel::Reliability
{
namespace
{
// The word a bootloader gives for a request it refuses; no step accepts it.
constexpr std::uint32_t unacceptedAnswer = 0xEE;

// Against the sweep's 500 ms transfer time-out (SweepSettings): an answer
// 300 ms past it, and one 150 ms inside it.
constexpr std::chrono::milliseconds lateAnswerDelay{ 800 };
// 350 ms against the 500 ms time-out, and 800 ms beyond it.
constexpr std::chrono::milliseconds slowAnswerDelay{ 350 };

Sim::FaultKind simulatedKind(SweptFault fault)
{
    switch (fault)
    {
    case SweptFault::noAnswer: return Sim::FaultKind::noAnswer;
    case SweptFault::unplug: return Sim::FaultKind::unplug;
    case SweptFault::wrongAnswer:
    case SweptFault::refused: return Sim::FaultKind::wrongAnswer;
    case SweptFault::powerLoss: return Sim::FaultKind::powerLoss;
    case SweptFault::lateAnswer:
    case SweptFault::slowAnswer: return Sim::FaultKind::lateAnswer;
    case SweptFault::stall: return Sim::FaultKind::stall;
    }
    // Reached only for a value outside the enum, so every path returns a kind.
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
    case SweptFault::lateAnswer: return "late answer";
    case SweptFault::slowAnswer: return "slow answer";
    case SweptFault::stall: return "stall";
    }
    // Likewise, "?" is returned only for a value outside the enum.
    return "?";
}

Sim::Fault simulatedFaultAt(SweptFault fault, const Sim::FaultPoint& point)
{
    // The fault is pinned to the point's request index, to the bootloader channel and to that
    // request's command.
    auto simulated = Sim::Fault(simulatedKind(fault))
                         .atRequestIndex(point.requestIndex)
                         .onChannel(Sim::Channel::bootloader)
                         .onCommand(point.command);
    // Both kinds answer with the refusal word; refused also leaves the request's work undone.
    if (fault == SweptFault::wrongAnswer || fault == SweptFault::refused)
        simulated.answering(unacceptedAnswer);
    if (fault == SweptFault::refused)
        simulated.notCarriedOut();
    if (fault == SweptFault::lateAnswer)
        simulated.after(lateAnswerDelay);
    if (fault == SweptFault::slowAnswer)
        simulated.after(slowAnswerDelay);
    return simulated;
}

bool faultStruck(const std::vector<Sim::LoggedRequest>& log, SweptFault fault, const Sim::FaultPoint& point)
{
    // The log is indexed by request number; an index past its end means the request never
    // happened, and only the kind is compared, so late and slow answers both look for lateAnswer.
    const auto index = static_cast<std::size_t>(point.requestIndex);
    return index < log.size() && log[index].fault == simulatedKind(fault);
}
} // namespace Varnel::Reliability
