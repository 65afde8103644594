#pragma once

#include "reliability/NoBrickSweep.h"

namespace Varnel::Reliability
{
// The outcomes as a Markdown table, fault kind by phase: points tried, faulted
// updates that failed and that succeeded anyway, devices that ended on a
// valid firmware (and those that needed a power cycle for it), false
// successes; then a line with the totals.
juce::String formatSweepTable(const std::vector<PointOutcome>& outcomes);
} // namespace Varnel::Reliability
