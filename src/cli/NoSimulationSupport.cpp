// The simulation left out of the build.
#include "cli/SimulationSupport.h"

namespace Varnel::Cli
{
bool simulationAvailable()
{
    return false;
}

void prepareSimulatedProcess(int, char**) {}

std::unique_ptr<DeviceEnvironment> makeSimulatedEnvironment(const SimulationRequest&, juce::String& problem)
{
    problem = "this build has no simulation (it was built without VARNEL_CLI_SIMULATION)";
    return nullptr;
}
} // namespace Varnel::Cli
