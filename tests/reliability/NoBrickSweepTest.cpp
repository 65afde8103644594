// The no-brick sweep: one fault on one bootloader request of a whole update
// at a time; afterwards the device must be back on a valid firmware through
// the application's own update check, and no update may have claimed a
// success that the flash does not bear out.
//
// The size comes from the environment (see docs/reliability.md): by default a
// 4-page image with the first, middle and last request of every phase.
#include "reliability/NoBrickSweep.h"
#include "reliability/SweepTable.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace Varnel;
using namespace Varnel::Reliability;

namespace
{
NoBrickSweep preparedSweep()
{
    juce::String problem;
    const auto settings = SweepSettings::fromEnvironment(problem);
    if (!settings)
        ADD_FAILURE() << problem;
    NoBrickSweep sweep(settings.value_or(SweepSettings{}));
    if (!sweep.prepare(problem))
        ADD_FAILURE() << problem;
    return sweep;
}

juce::String describe(const PointOutcome& outcome)
{
    return juce::String(sweptFaultName(outcome.kind)) + " at request " + juce::String(outcome.point.requestIndex)
           + " (command 0x" + juce::String::toHexString(static_cast<int>(outcome.point.command)) + ", "
           + Sim::phaseName(outcome.point.phase) + "): update " + (outcome.runSucceeded ? "succeeded" : "failed")
           + (outcome.runMessage.isEmpty() ? juce::String() : " with \"" + outcome.runMessage + "\"") + "; "
           + outcome.detail;
}

int requestsIn(const NoBrickSweep& sweep, Sim::UpdatePhase phase)
{
    const auto& requests = sweep.bootloaderRequests();
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [&](const Sim::FaultPoint& point) { return point.phase == phase; }));
}
} // namespace

// The fault points are only as good as the plan read from a fault-free
// update: the bootloader is identified with three queries, every page
// travels as 18 chunks and a CRC check in each pass, and programming adds one
// request per page.
TEST(NoBrickSweepPlan, AFaultFreeUpdateSplitsIntoItsPhases)
{
    const auto sweep = preparedSweep();
    const int pages = sweep.settings().pageCount;
    const int emptyPages = std::max(0, 44 - pages);

    EXPECT_EQ(requestsIn(sweep, Sim::UpdatePhase::verify), 3 + 19 * pages);
    EXPECT_EQ(requestsIn(sweep, Sim::UpdatePhase::iv), 1);
    EXPECT_EQ(requestsIn(sweep, Sim::UpdatePhase::versionErase), 1);
    EXPECT_EQ(requestsIn(sweep, Sim::UpdatePhase::programPages), 20 * pages);
    EXPECT_EQ(requestsIn(sweep, Sim::UpdatePhase::emptyPageErase), emptyPages);
    EXPECT_EQ(requestsIn(sweep, Sim::UpdatePhase::versionWrite), 1);
    EXPECT_EQ(requestsIn(sweep, Sim::UpdatePhase::restart), 1);
    EXPECT_EQ(static_cast<int>(sweep.bootloaderRequests().size()), 3 + 39 * pages + 4 + emptyPages);
}

// The samples taken from that plan: the last request of each phase, or its
// first, middle and last, and each in update order.
TEST(NoBrickSweepPlan, SamplesTakeTheEndsOfEachPhase)
{
    const auto sweep = preparedSweep();
    const auto& requests = sweep.bootloaderRequests();
    const auto last = Sim::samplePoints(requests, Sim::PointSample::phaseLast);
    const auto ends = Sim::samplePoints(requests, Sim::PointSample::phaseEnds);
    const int phases =
        static_cast<int>(std::count_if(Sim::updatePhases.begin(), Sim::updatePhases.end(),
                                       [&](Sim::UpdatePhase phase) { return requestsIn(sweep, phase) > 0; }));

    ASSERT_EQ(static_cast<int>(last.size()), phases);
    for (const auto& point : last)
    {
        const auto laterInPhase =
            std::find_if(requests.begin(), requests.end(),
                         [&](const Sim::FaultPoint& other)
                         { return other.phase == point.phase && other.requestIndex > point.requestIndex; });
        EXPECT_EQ(laterInPhase, requests.end()) << "not the last request of " << Sim::phaseName(point.phase);
    }
    EXPECT_GT(ends.size(), last.size());
    for (const auto& sample : { last, ends })
        EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end(),
                                   [](const auto& a, const auto& b) { return a.requestIndex < b.requestIndex; }));
    EXPECT_EQ(requests.front().bootloaderIndex, 0);
    EXPECT_EQ(requests.back().bootloaderIndex, static_cast<int>(requests.size()) - 1);
}

class NoBrickSweepTest : public testing::TestWithParam<SweptFault>
{
};

TEST_P(NoBrickSweepTest, EveryFaultPointEndsOnAValidFirmware)
{
    const auto sweep = preparedSweep();
    ASSERT_FALSE(sweep.bootloaderRequests().empty());
    std::cout << "No-brick sweep: " << sweep.summary() << "\n";

    std::vector<PointOutcome> outcomes;
    for (const auto& point : sweep.sampledPoints())
    {
        const auto& outcome = outcomes.emplace_back(sweep.run(GetParam(), point));
        EXPECT_TRUE(outcome.faultHit) << "the fault missed its request: " << describe(outcome);
        EXPECT_FALSE(outcome.falseSuccess) << describe(outcome);
        EXPECT_TRUE(outcome.recovered) << describe(outcome);
        // The tool alone brings the instrument back: a power cycle is the
        // user's last resort, not part of the recovery.
        EXPECT_FALSE(outcome.neededPowerCycle) << "it needed a power cycle: " << describe(outcome);
        if (!outcome.runSucceeded)
            std::cout << "Failed update: " << describe(outcome) << "\n";
    }
    std::cout << formatSweepTable(outcomes) << std::flush;
}

INSTANTIATE_TEST_SUITE_P(Faults, NoBrickSweepTest, testing::ValuesIn(sweptFaults),
                         [](const testing::TestParamInfo<SweptFault>& kindInfo)
                         { return juce::String(sweptFaultName(kindInfo.param)).removeCharacters(" ").toStdString(); });
