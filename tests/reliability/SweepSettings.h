#pragma once

#include "sim/device/UpdateFaultPoints.h"

#include <model/DeviceType.h>

#include <chrono>
#include <optional>

namespace Varnel::Reliability
{
// The size and the timing of a sweep.
struct SweepSettings
{
    // The instrument updated.
    DeviceType model = DeviceType::tocca2;
    // Pages of the update's image, 1 to 124.
    int pageCount = 4;
    Sim::PointSample sample = Sim::PointSample::phaseEnds;
    // Stands in for the 1000 ms a silent device costs per transfer; still
    // far above what an answered transfer takes on a busy machine.
    std::chrono::milliseconds transferTimeout{ 500 };
    // How long the instrument is off the bus when it restarts: about what a
    // real one takes, on the five times faster clock of the engine's waits.
    std::chrono::milliseconds reenumerationDelay{ 200 };
    // This process takes every shardCount-th sampled point from shardIndex
    // on, so that several processes can share one sweep.
    int shardIndex = 0;
    int shardCount = 1;

    // VARNEL_SWEEP_MODEL ("tocca2", "pendulo"), VARNEL_SWEEP_PAGES,
    // VARNEL_SWEEP_SAMPLE ("phase-ends",
    // "page-boundaries", "every-request"), VARNEL_SWEEP_REENUMERATION_MS and
    // VARNEL_SWEEP_SHARD ("index/count", index from 0) where set; nothing
    // when one of them is invalid, with the reason in problem.
    static std::optional<SweepSettings> fromEnvironment(juce::String& problem);
};
} // namespace Varnel::Reliability
