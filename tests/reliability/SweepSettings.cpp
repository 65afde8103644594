/*
 * Reads the sweep's settings from environment variables, starting from SweepSettings' defaults and
 * replacing a value only when its variable is set and valid. The page count and the re-enumeration
 * delay go through numberFromEnvironment, the shard through readShard, and the model and the
 * sample through their own text parsers. An invalid value leaves its reason in problem and makes
 * the whole result empty, so a caller never gets a half-applied configuration.
 */
#include "reliability/SweepSettings.h"

#include <model/FirmwareFileFormat.h>

namespace Varnel::Reliability
{
namespace
{
// The variable's whole number within [lowest, highest]; nothing when it is
// set to anything else. Unset leaves fallback.
std::optional<int> numberFromEnvironment(const char* name, int fallback, int lowest, int highest, juce::String& problem)
{
    // Trimming makes a variable set only to whitespace count as unset.
    const auto text = juce::SystemStats::getEnvironmentVariable(name, {}).trim();
    if (text.isEmpty())
        return fallback;
    const int value = text.getIntValue();
    // The digit check rejects signs, decimals and inner spaces that getIntValue would quietly read
    // past: "0012" gives 12, but "-3" and "4.5" are refused.
    if (text.containsOnly("0123456789") && value >= lowest && value <= highest)
        return value;
    problem = juce::String(name) + " must be a whole number from " + juce::String(lowest) + " to "
              + juce::String(highest) + ", not '" + text + "'";
    return std::nullopt;
}

// "index/count" with 0 <= index < count; unset is the whole sweep.
bool readShard(SweepSettings& settings, juce::String& problem)
{
    // Unset means one shard of one, the whole sweep.
    const auto text = juce::SystemStats::getEnvironmentVariable("VARNEL_SWEEP_SHARD", {}).trim();
    if (text.isEmpty())
        return true;
    // Without a "/", index is the whole text and count is empty, so "3" is refused; "1/4/2" is
    // refused because its count contains a "/".
    const auto index = text.upToFirstOccurrenceOf("/", false, false);
    const auto count = text.fromFirstOccurrenceOf("/", false, false);
    // At most four digits keeps getIntValue well inside an int.
    const auto isNumber = [](const juce::String& part)
    { return part.isNotEmpty() && part.length() <= 4 && part.containsOnly("0123456789"); };
    // "2/4" gives shard 2 of 4; "4/4" and "0/0" fail the index < count test, so a valid count is
    // at least 1.
    if (isNumber(index) && isNumber(count) && index.getIntValue() < count.getIntValue())
    {
        settings.shardIndex = index.getIntValue();
        settings.shardCount = count.getIntValue();
        return true;
    }
    problem = "VARNEL_SWEEP_SHARD must be index/count with the index from 0 to count - 1, not '" + text + "'";
    return false;
}
} // namespace

std::optional<SweepSettings> SweepSettings::fromEnvironment(juce::String& problem)
{
    SweepSettings settings;
    // Pages and delay are both read before either is checked, so when both are invalid, problem
    // holds the delay's reason.
    const auto pages = numberFromEnvironment("VARNEL_SWEEP_PAGES", settings.pageCount, 1,
                                             static_cast<int>(FirmwareFileFormat::maxPages), problem);
    const auto delay = numberFromEnvironment("VARNEL_SWEEP_REENUMERATION_MS",
                                             static_cast<int>(settings.reenumerationDelay.count()), 0, 5000, problem);
    // readShard runs only once both numbers are valid, and it writes into settings directly, which
    // is harmless because a failure discards settings.
    if (!pages || !delay || !readShard(settings, problem))
        return std::nullopt;
    settings.pageCount = *pages;
    settings.reenumerationDelay = std::chrono::milliseconds(*delay);

    const auto model = juce::SystemStats::getEnvironmentVariable("VARNEL_SWEEP_MODEL", {}).trim();
    if (model.isNotEmpty())
    {
        // Any text that deviceTypeFromText cannot turn into a model comes back as
        // DeviceType::invalid.
        settings.model = deviceTypeFromText(model);
        if (settings.model == DeviceType::invalid)
        {
            problem = "VARNEL_SWEEP_MODEL must be tocca2 or pendulo, not '" + model + "'";
            return std::nullopt;
        }
    }

    const auto sample = juce::SystemStats::getEnvironmentVariable("VARNEL_SWEEP_SAMPLE", {}).trim();
    if (sample.isNotEmpty())
    {
        // An unknown sample name gives an empty optional rather than a default.
        const auto parsed = Sim::pointSampleFromText(sample);
        if (!parsed)
        {
            problem = "VARNEL_SWEEP_SAMPLE must be phase-last, phase-ends, page-boundaries or every-request, not '"
                      + sample + "'";
            return std::nullopt;
        }
        settings.sample = *parsed;
    }
    return settings;
}
} // namespace Varnel::Reliability
