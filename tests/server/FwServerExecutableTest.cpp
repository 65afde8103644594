// The varnel-fwserver executable: start, listening line, one list request.
#include "support/FirmwareFixtures.h"

#include <gtest/gtest.h>
#include <httplib.h>

using namespace Varnel;
using namespace Varnel::Testing;

namespace
{
// Reads the child's output up to and including the first line that starts
// with the prefix; everything read is returned. Stops at the end of output.
juce::String readUpToLine(juce::ChildProcess& process, const juce::String& prefix)
{
    // output keeps every byte including newlines, and line only the current line without its '\n';
    // each byte passes through unsigned char so bytes of 0x80 and above do not become negative
    // characters.
    juce::String output;
    juce::String line;
    char c = 0;
    while (process.readProcessOutput(&c, 1) == 1)
    {
        output += juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<unsigned char>(c)));
        if (c != '\n')
        {
            line += juce::String::charToString(static_cast<juce::juce_wchar>(static_cast<unsigned char>(c)));
            continue;
        }
        // The line is checked only once its newline arrives, so a prefix on a line cut off by the
        // end of output is never seen.
        if (line.startsWith(prefix))
            break;
        line.clear();
    }
    return output;
}
} // namespace

// Port 0 lets the server pick a free port, read back from its listening line; the second file
// carries the 2.4 image's digest under a 2.5 name, so it is skipped with a warning printed before
// that line.
TEST(FwServerExecutable, StartsOnAFreePortAndServesTheRepository)
{
    ScopedTempFolder repository;
    const auto image = packFirmwareImage(imageContentWithPageRange(DeviceType::pendulo, "2.4", 4, 6));
    writeFirmwareFile(image, DeviceType::pendulo, versionFromText("2.4"), repository.folder());
    writeFile(repository.folder(), "pendulo-2.5-" + sha256HexOf(image) + ".fw", image);

    juce::ChildProcess server;
    ASSERT_TRUE(server.start(juce::StringArray{ VARNEL_FWSERVER_PATH, "--repo", repository.folder().getFullPathName(),
                                                "--port", "0", "--tool-version", "2.0" },
                             juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));

    const auto output = readUpToLine(server, "listening on ");
    EXPECT_TRUE(output.contains("warning: skipping 'pendulo-2.5-")) << output;
    const auto lastLine = output.trimEnd().fromLastOccurrenceOf("\n", false, false);
    ASSERT_TRUE(lastLine.startsWith("listening on http://127.0.0.1:")) << output;
    ASSERT_TRUE(lastLine.endsWith("/")) << output;
    const int port = lastLine.fromLastOccurrenceOf(":", false, false).getIntValue();
    ASSERT_GT(port, 0);

    httplib::Client client("127.0.0.1", port);
    const auto list = client.Get("/?deviceid=1");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->body, "FWLIST:2.4:" + sha256HexOf(image).toStdString());
    const auto version = client.Get("/versionchecker.php?software=1");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->body, "2.0");

    // The server runs until stopped, so it is killed here.
    server.kill();
}

TEST(FwServerExecutable, AMissingRepositoryFolderEndsWithAnError)
{
    ScopedTempFolder folder;
    juce::ChildProcess server;
    ASSERT_TRUE(
        server.start(juce::StringArray{ VARNEL_FWSERVER_PATH, "--repo", folder.file("absent").getFullPathName() },
                     juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    // With the folder absent the process reports the error and ends with exit code 1 without ever
    // listening.
    const auto output = server.readAllProcessOutput();
    EXPECT_TRUE(output.contains("does not exist")) << output;
    EXPECT_FALSE(output.contains("listening on")) << output;
    ASSERT_TRUE(server.waitForProcessToFinish(10000));
    EXPECT_EQ(server.getExitCode(), 1u);
}
