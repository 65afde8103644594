#pragma once

#include "support/FirmwareFixtures.h"

#include <fwserver/FirmwareServer.h>

namespace Varnel::Testing
{
// A firmware server on 127.0.0.1 and a free port, serving a repository folder
// of its own, for the length of one test.
class LocalFirmwareServer
{
public:
    explicit LocalFirmwareServer(Server::ServerOptions options = {});
    ~LocalFirmwareServer();
    LocalFirmwareServer(const LocalFirmwareServer&) = delete;
    LocalFirmwareServer& operator=(const LocalFirmwareServer&) = delete;

    bool isRunning() const { return running; }
    Server::FirmwareServer& server() { return firmwareServer; }
    juce::String base() const { return firmwareServer.baseUrl(); }
    const juce::File& repositoryFolder() const { return folder.folder(); }

    // Packs an image with pattern pages 4..(3 + pageCount), stores it in the
    // repository folder and publishes the folder again. Returns the image.
    juce::MemoryBlock publish(DeviceType model, const juce::String& version, std::uint32_t pageCount = 3);

    // Publishes the repository folder as it is now; returns the warnings.
    juce::StringArray reload();

private:
    ScopedTempFolder folder;
    Server::FirmwareServer firmwareServer;
    bool running = false;
};

// A base address on 127.0.0.1 where nothing listens: connections are refused.
juce::String unreachableServerBase();

// The list items of a repository-independent list: "version:digest".
juce::String listItem(const juce::String& version, const juce::String& digest);
} // namespace Varnel::Testing
