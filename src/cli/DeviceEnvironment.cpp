/*
 * Supplies the real environment: a JUCE MIDI backend owned by the environment, and the server
 * endpoints fixed at creation and returned by value on each request.
 */
#include "cli/DeviceEnvironment.h"

#include "midi/JuceMidiBackend.h"

namespace Varnel::Cli
{
namespace
{
class SystemEnvironment final : public DeviceEnvironment
{
public:
    explicit SystemEnvironment(ServerEndpoints endpointsToUse)
        : serverEndpoints(std::move(endpointsToUse))
    {
    }

    MidiBackend& midiBackend() override { return backend; }
    ServerEndpoints endpoints() const override { return serverEndpoints; }

private:
    JuceMidiBackend backend;
    const ServerEndpoints serverEndpoints;
};
} // namespace

std::unique_ptr<DeviceEnvironment> makeSystemEnvironment(const ServerEndpoints& endpoints)
{
    return std::make_unique<SystemEnvironment>(endpoints);
}
} // namespace Varnel::Cli
