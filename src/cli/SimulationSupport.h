#pragma once

#include "cli/DeviceEnvironment.h"
#include "cli/SimulationOption.h"

#include <optional>

namespace Varnel::Cli
{
// The --simulate mode. A product build may leave the simulation out
// (VARNEL_CLI_SIMULATION off); these functions then say so and do nothing.
bool simulationAvailable();

// Call first in main() when a simulation was asked for: the process may be
// started again with the USB emulation in place.
void prepareSimulatedProcess(int argc, char** argv);

struct SimulationRequest
{
    SimulationSetup setup;
    // None: a generated demo repository.
    juce::File repository;
    // Set: the firmware server used instead of the one run in process.
    std::optional<juce::String> serverBase;
};

// Null with the reason in `problem` when the simulation cannot start.
std::unique_ptr<DeviceEnvironment> makeSimulatedEnvironment(const SimulationRequest& request, juce::String& problem);
} // namespace Varnel::Cli
