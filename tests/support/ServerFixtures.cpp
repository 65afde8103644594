/*
 * Runs a firmware server for one test over its own temporary repository folder, where publish
 * stores packed images; the server stops before the folder, declared first, is removed.
 */
#include "support/ServerFixtures.h"

#include <gtest/gtest.h>

namespace Varnel::Testing
{
LocalFirmwareServer::LocalFirmwareServer(Server::ServerOptions options)
    : firmwareServer(std::move(options))
{
    juce::String error;
    running = firmwareServer.start(error);
    // ADD_FAILURE does not end the test, so a test checks isRunning before relying on the server.
    if (!running)
        ADD_FAILURE() << "firmware server did not start: " << error;
}

LocalFirmwareServer::~LocalFirmwareServer()
{
    firmwareServer.stop();
}

juce::MemoryBlock LocalFirmwareServer::publish(DeviceType model, const juce::String& version, std::uint32_t pageCount)
{
    // Page words run from 4 to 3 + pageCount, so the default of 3 gives pages 4, 5 and 6.
    const auto image = packFirmwareImage(imageContentWithPageRange(model, version, 4, 3 + pageCount));
    writeFirmwareFile(image, model, versionFromText(version), folder.folder());
    reload();
    return image;
}

juce::StringArray LocalFirmwareServer::reload()
{
    return firmwareServer.loadRepository(folder.folder());
}

juce::String unreachableServerBase()
{
    // The port was free a moment ago and nothing listens on it now.
    juce::StreamingSocket socket;
    socket.createListener(0, "127.0.0.1");
    const int port = socket.getBoundPort();
    socket.close();
    return "http://127.0.0.1:" + juce::String(port) + "/";
}

juce::String listItem(const juce::String& version, const juce::String& digest)
{
    return version + ":" + digest;
}
} // namespace Varnel::Testing
