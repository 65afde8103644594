/*
 * Finds the first pending fault that matches a request and counts down how many more matches it
 * may hit.
 */
#include "sim/device/Faults.h"

#include "usb/UsbProtocol.h"

namespace Varnel::Sim
{
std::optional<Fault> FaultTable::take(const RequestKey& request)
{
    for (auto entry = pending.begin(); entry != pending.end(); ++entry)
    {
        if (!matches(entry->fault, request))
            continue;
        const Fault fault = entry->fault;
        // With times 0 the count is never touched, so the fault stays; with 3 it is erased on its
        // third hit.
        if (entry->fault.times != 0 && --entry->remaining == 0)
            pending.erase(entry);
        return fault;
    }
    return std::nullopt;
}

bool FaultTable::matches(const Fault& fault, const RequestKey& request)
{
    if (fault.atRequest && *fault.atRequest != request.index)
        return false;
    if (fault.atChannelRequest && *fault.atChannelRequest != request.channelIndex)
        return false;
    if (fault.channel && *fault.channel != request.channel)
        return false;
    // A request without a command never matches a fault that names one.
    if (fault.command && fault.command != request.command)
        return false;
    if (fault.kind == FaultKind::crcMismatch)
        return request.channel == Channel::bootloader && request.command == UsbProtocol::checkCrc;
    return true;
}
} // namespace Varnel::Sim
