/*
 * Turns sweep outcomes into a Markdown table with one row per fault kind and phase that has
 * outcomes, in the order of sweptFaults and then Sim::updatePhases, followed by a line of totals.
 * Tally counts one group of outcomes, and countColumns pairs each column title with a pointer to
 * the Tally member it shows, so header and row walk the same list and stay aligned. Each count is
 * right-aligned to the width of its title.
 */
#include "reliability/SweepTable.h"

#include <cstring>

namespace Varnel::Reliability
{
namespace
{
struct Tally
{
    int tried = 0;
    int failed = 0;
    int succeeded = 0;
    int recovered = 0;
    int afterPowerCycle = 0;
    int falseSuccesses = 0;

    void add(const PointOutcome& outcome)
    {
        ++tried;
        (outcome.runSucceeded ? succeeded : failed) += 1;
        recovered += outcome.recovered ? 1 : 0;
        // Only recovered outcomes count here, so this column never exceeds recovered.
        afterPowerCycle += outcome.recovered && outcome.neededPowerCycle ? 1 : 0;
        falseSuccesses += outcome.falseSuccess ? 1 : 0;
    }
};

struct Column
{
    const char* title;
    // A pointer to an int member of Tally, read in row() as tally.*column.count.
    int Tally::*count;
};

constexpr std::array countColumns{
    Column{ "tried", &Tally::tried },
    Column{ "failed", &Tally::failed },
    Column{ "succeeded", &Tally::succeeded },
    Column{ "recovered", &Tally::recovered },
    Column{ "of which by power cycle", &Tally::afterPowerCycle },
    Column{ "false successes", &Tally::falseSuccesses },
};

// The fault and phase cells are padded to these widths; a longer name is not cut, so it widens its
// cell.
constexpr int kindWidth = 12;
constexpr int phaseWidth = 16;

juce::String header()
{
    juce::String titles = "| " + juce::String("fault").paddedRight(' ', kindWidth) + " | "
                          + juce::String("phase").paddedRight(' ', phaseWidth) + " |";
    juce::String rule = "|" + juce::String::repeatedString("-", kindWidth + 2) + "|"
                        + juce::String::repeatedString("-", phaseWidth + 2) + "|";
    for (const auto& column : countColumns)
    {
        const auto width = static_cast<int>(std::strlen(column.title));
        titles << " " << column.title << " |";
        // Width + 1 dashes and a colon, the Markdown mark for right alignment, fill the same width
        // as the title with its two spaces: "tried" gives six dashes and a colon.
        rule << juce::String::repeatedString("-", width + 1) << ":|";
    }
    return titles + "\n" + rule + "\n";
}

juce::String row(const juce::String& kind, const juce::String& phase, const Tally& tally)
{
    juce::String line = "| " + kind.paddedRight(' ', kindWidth) + " | " + phase.paddedRight(' ', phaseWidth) + " |";
    for (const auto& column : countColumns)
        line << " " << juce::String(tally.*column.count).paddedLeft(' ', static_cast<int>(std::strlen(column.title)))
             << " |";
    return line + "\n";
}
} // namespace

juce::String formatSweepTable(const std::vector<PointOutcome>& outcomes)
{
    juce::String table = header();
    // Each kind and phase pair scans all outcomes once, so the work grows with kinds × phases ×
    // outcomes.
    for (const auto kind : sweptFaults)
    {
        for (const auto phase : Sim::updatePhases)
        {
            Tally tally;
            for (const auto& outcome : outcomes)
                if (outcome.kind == kind && outcome.point.phase == phase)
                    tally.add(outcome);
            // Pairs without outcomes get no row.
            if (tally.tried > 0)
                table << row(sweptFaultName(kind), Sim::phaseName(phase), tally);
        }
    }

    Tally total;
    // The totals take every outcome, whatever its kind or phase.
    for (const auto& outcome : outcomes)
        total.add(outcome);
    table << "\nFault points tried: " << total.tried << ", recovered: " << total.recovered << " ("
          << total.afterPowerCycle << " of them by a power cycle), false successes: " << total.falseSuccesses
          << "; faulted updates that failed: " << total.failed << ", that succeeded after retrying: " << total.succeeded
          << "\n";
    return table;
}
} // namespace Varnel::Reliability
