/*
 * Checks how MIDISysExComm and MidiDeviceListWatcher follow port lists that a simulated backend
 * changes while the tests run. Scripted peers appear and vanish through setPresent. The short poll
 * interval lets the message loop pick up a change within a few dispatch rounds. Two tests call
 * openDevice from a second thread while the message thread refreshes, so the lists are read and
 * replaced at the same time.
 */
#include "midi/SysExLinkFixture.h"
#include "support/MessageLoop.h"

#include <atomic>
#include <thread>

namespace Varnel::Test
{
namespace
{
// Five milliseconds, so ten intervals (50 ms) span several polls without slowing the suite.
constexpr int fastPollIntervalMs = 5;

// A port counts only when both the input and the output list name it, so a wait on this does not
// end while one side is still stale.
bool listsHoldPort(const MIDISysExComm& link, const juce::String& name)
{
    const auto holds = [&](const juce::Array<juce::MidiDeviceInfo>& ports)
    { return std::any_of(ports.begin(), ports.end(), [&](const auto& port) { return port.name == name; }); };
    return holds(link.getAvailableInputs()) && holds(link.getAvailableOutputs());
}

TEST(MidiDeviceListWatcher, ReportsOnlyChanges)
{
    // The peer starts without ports, so the first change the watcher can report is the one at
    // setPresent(true).
    ScriptedMidiPeer peer("Pendulo", false);
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(peer);
    int changes = 0;
    const MidiDeviceListWatcher watcher(
        backend, [&] { ++changes; }, fastPollIntervalMs);

    // Several polls without a change.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(10 * fastPollIntervalMs);
    EXPECT_EQ(changes, 0);

    // Each flip of presence must give exactly one callback: the count becomes 1 on appearing and 2
    // on vanishing.
    peer.setPresent(true);
    EXPECT_TRUE(runMessageLoopUntil([&] { return changes == 1; }));

    peer.setPresent(false);
    EXPECT_TRUE(runMessageLoopUntil([&] { return changes == 2; }));
}

TEST(MIDISysExCommDeviceLists, FollowPortsThatAppearAndVanish)
{
    ScriptedMidiPeer peer("Tocca II MIDI", false);
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(peer);
    MIDISysExComm link(backend, fastPollIntervalMs);
    EXPECT_TRUE(link.getAvailableOutputs().isEmpty());
    EXPECT_FALSE(link.openDevice());

    peer.setPresent(true);
    ASSERT_TRUE(runMessageLoopUntil([&] { return listsHoldPort(link, "Tocca II MIDI"); }));
    EXPECT_TRUE(link.openDevice());

    peer.setPresent(false);
    ASSERT_TRUE(runMessageLoopUntil([&] { return link.getAvailableOutputs().isEmpty(); }));
    EXPECT_TRUE(link.getAvailableInputs().isEmpty());
    EXPECT_FALSE(link.openDevice());
    EXPECT_EQ(link.getMatchingOutputCount(), 0);
}

TEST(MIDISysExCommDeviceLists, ArePickedUpWhileAnotherThreadWaitsForTheDevice)
{
    ScriptedMidiPeer peer("Pendulo", false);
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(peer);
    MIDISysExComm link(backend, fastPollIntervalMs);

    // As the reconnection after a restart does: the job's thread retries
    // openDevice while the message thread keeps the lists current.
    std::atomic<bool> opened = false;
    // Retries every 2 ms, at most 1000 times, and stops once an open succeeds; opened is atomic
    // because both threads read it.
    std::thread waitingThread(
        [&]
        {
            for (int attempt = 0; attempt < 1000 && !opened; ++attempt)
            {
                opened = link.openDevice();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    // The peer appears only after the retries have begun, so an open can succeed only after the
    // message thread's polling has refreshed the lists.
    peer.setPresent(true);
    const bool found = runMessageLoopUntil([&] { return opened.load(); });
    waitingThread.join();

    EXPECT_TRUE(found);
}

// Run under ThreadSanitizer or AddressSanitizer: the message thread replaces
// the lists as fast as it can while another thread opens the device from
// them.
TEST(MIDISysExCommDeviceLists, RefreshIsSafeWhileAnotherThreadOpens)
{
    ScriptedMidiPeer steady("Pendulo");
    ScriptedMidiPeer flickering("Tocca II");
    Sim::SimulatedMidiBackend backend;
    backend.attachPeer(steady);
    backend.attachPeer(flickering);
    MIDISysExComm link(backend, 1);

    std::atomic<bool> refreshing = true;
    std::atomic<int> opens = 0;
    std::thread openingThread(
        [&]
        {
            while (refreshing)
            {
                if (link.openDevice())
                    ++opens;
            }
        });

    // Round 0 shows the flickering port and each round toggles it, so round 399, the last, leaves
    // it absent; every fiftieth round also gives queued messages 2 ms.
    for (int round = 0; round < 400; ++round)
    {
        flickering.setPresent(round % 2 == 0);
        link.refreshDeviceLists();
        if (round % 50 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    // Make sure the opening thread has had its go before stopping it.
    runMessageLoopUntil([&] { return opens.load() > 10; });
    refreshing = false;
    openingThread.join();

    EXPECT_GT(opens.load(), 0);
    // The flickering port is gone after the last round, so only the steady Pendulo port remains to
    // be opened.
    EXPECT_TRUE(link.openDevice());
    EXPECT_EQ(link.getDeviceType(), DeviceType::pendulo);
}
} // namespace
} // namespace Varnel::Test
