/*
 * Runs the no-brick sweep on a simulated device. prepare writes the firmware repository, runs one
 * fault-free online update and records its bootloader requests as fault points. sampledPoints
 * picks this shard's share of a sample of those points. run replays the update with one fault at
 * one point and, if the update fails, repeats the user's recovery steps. prepare must succeed
 * first, because run, summary and firmwareProblem read the repository and the requests it fills;
 * every scenario is built fresh from that repository and the settings.
 */
#include "reliability/NoBrickSweep.h"

#include "reliability/SweepScenario.h"

namespace Varnel::Reliability
{
namespace
{
// The version the fault-free update check must offer. summary describes the image as going from
// 4.2 to it.
constexpr const char* updateVersion = "4.3";

// What the application's update check decides, in words.
juce::String decisionOf(const UpdateCheck& check)
{
    // Only installAtOnce and upToDate return here; newer and older firmware break out to the offer
    // sentence after the switch.
    switch (check.offer)
    {
    case FirmwareOfferKind::installAtOnce: return "the update check installs " + check.latest.text + " at once";
    case FirmwareOfferKind::upToDate: return "the update check finds " + check.current.text + " up to date";
    case FirmwareOfferKind::newerFirmware:
    case FirmwareOfferKind::olderFirmware: break;
    }
    return "the update check offers " + check.latest.text + " over " + check.current.text;
}

// Index of the first bootloader request in the device's log; -1 for none.
int firstBootloaderRequest(const Sim::SimulatedDevice& device)
{
    // Returns the request's index field, the same numbering as the recorded points' requestIndex
    // that runOnce compares it with.
    for (const auto& request : device.requestLog())
        if (request.channel == Sim::Channel::bootloader)
            return request.index;
    return -1;
}
} // namespace

NoBrickSweep::NoBrickSweep(SweepSettings sweepSettings)
    : chosen(sweepSettings)
{
}

bool NoBrickSweep::prepare(juce::String& problem)
{
    // Kept for the whole sweep: each scenario is built from it and firmwareProblem looks published
    // versions up in it.
    repository = std::make_unique<SweepRepository>(chosen.model, chosen.pageCount);
    if (!repository->isReady())
    {
        problem = repository->error();
        return false;
    }

    SweepScenario scenario(*repository, chosen);
    if (!scenario.isReady())
    {
        problem = scenario.error();
        return false;
    }
    const auto check = scenario.checkForUpdates();
    // The fault points only mean something for the planned update. The check must therefore be
    // clean and offer exactly updateVersion, since another offer would produce another request
    // log.
    if (!check.problem.isEmpty() || !check.offersUpdate() || check.latest.text != updateVersion)
    {
        problem = "the fault-free update check did not offer " + juce::String(updateVersion) + ": " + check.problem;
        return false;
    }
    if (!scenario.runUpdate(check.latest.text) || !scenario.engine().succeeded)
    {
        problem = "the fault-free update failed: " + scenario.engine().errorMessage;
        return false;
    }
    // A reported success is checked: the device must run that version, with its flash matching the
    // published image.
    if (const auto wrong = firmwareProblem(scenario.device(), check.latest.number); wrong.isNotEmpty())
    {
        problem = "the fault-free update left the device wrong: " + wrong;
        return false;
    }
    // Only bootloader requests become fault points. The front one's requestIndex is the anchor
    // runOnce uses to tell whether a faulted run lined up.
    requests = Sim::bootloaderRequestsOf(scenario.device().requestLog());
    return true;
}

std::vector<Sim::FaultPoint> NoBrickSweep::sampledPoints() const
{
    const auto sampled = Sim::samplePoints(requests, chosen.sample);
    std::vector<Sim::FaultPoint> shard;
    // Takes every shardCount-th sampled point starting at shardIndex. For example, shard 1 of 3
    // over ten points takes points 1, 4 and 7. shardCount must be at least 1 for the loop to
    // advance.
    for (std::size_t i = static_cast<std::size_t>(chosen.shardIndex); i < sampled.size();
         i += static_cast<std::size_t>(chosen.shardCount))
        shard.push_back(sampled[i]);
    return shard;
}

PointOutcome NoBrickSweep::run(SweptFault kind, const Sim::FaultPoint& point) const
{
    // The fault is placed by its index in the device's log, which needs the
    // requests before the bootloader traffic to be those of the fault-free
    // update. A SysEx identification that takes its second request (a late
    // reply on a busy machine) shifts them; such a run tells nothing and is
    // made again.
    constexpr int attempts = 3;
    // runOnce returns nothing only when the fault landed off its planned request; any other
    // result, good or bad, ends the loop.
    for (int attempt = 0; attempt < attempts; ++attempt)
        if (auto outcome = runOnce(kind, point))
            return *outcome;

    // After three misplaced runs the outcome records no hit and no recovery, only the reason.
    PointOutcome unplaced;
    unplaced.kind = kind;
    unplaced.point = point;
    unplaced.detail = "the requests before the bootloader traffic kept changing";
    return unplaced;
}

std::optional<PointOutcome> NoBrickSweep::runOnce(SweptFault kind, const Sim::FaultPoint& point) const
{
    PointOutcome outcome;
    outcome.kind = kind;
    outcome.point = point;

    SweepScenario scenario(*repository, chosen);
    if (!scenario.isReady())
    {
        outcome.detail = scenario.error();
        return outcome;
    }
    const auto offer = scenario.checkForUpdates();
    if (!offer.problem.isEmpty() || !offer.offersUpdate())
    {
        outcome.detail = "the update check before the fault did not offer the update: " + offer.problem;
        return outcome;
    }

    // The fault is armed before the update starts, so it can strike the planned request.
    scenario.device().addFault(simulatedFaultAt(kind, point));
    if (!scenario.runUpdate(offer.latest.text))
    {
        outcome.detail = "the faulted update never ended";
        return outcome;
    }
    // If the first bootloader request has a different index than in the fault-free update, the
    // fault struck another request, and this run is discarded.
    if (firstBootloaderRequest(scenario.device()) != requests.front().requestIndex)
        return std::nullopt;
    outcome.faultHit = faultStruck(scenario.device().requestLog(), kind, point);
    outcome.runSucceeded = scenario.engine().succeeded;
    outcome.runMessage = scenario.engine().outcomeMessage();

    // In this branch falseSuccess and recovered are always opposites, and no recovery is
    // attempted.
    if (outcome.runSucceeded)
    {
        // A fault that was retried away: the success must be true to the
        // letter.
        outcome.detail = firmwareProblem(scenario.device(), offer.latest.number);
        outcome.falseSuccess = outcome.detail.isNotEmpty();
        outcome.recovered = !outcome.falseSuccess;
        return outcome;
    }
    recover(scenario, outcome);
    return outcome;
}

void NoBrickSweep::recover(SweepScenario& scenario, PointOutcome& outcome) const
{
    // The user who saw the failure plugs the instrument back in if it came
    // loose and clicks "Check for updates..." again.
    auto& device = scenario.device();
    if (!device.isAttached())
        device.plugIn();
    // Without the device back on the bus no update check can run, so the outcome stays
    // unrecovered.
    if (!scenario.waitForDevice())
    {
        outcome.detail = "the device did not come back on the bus";
        return;
    }

    const auto check = scenario.checkForUpdates();
    if (!check.problem.isEmpty())
    {
        outcome.detail = "the update check failed: " + check.problem;
        return;
    }
    const auto decision = decisionOf(check);
    // When the check offers nothing, the firmware is judged as it stands.
    if (check.offersUpdate())
    {
        if (!scenario.runUpdate(check.latest.text))
        {
            outcome.detail = decision + ", but that update never ended";
            return;
        }
        if (!scenario.engine().succeeded)
        {
            outcome.detail = decision + ", but that update failed: " + scenario.engine().errorMessage;
            return;
        }
        if (const auto wrong = firmwareProblem(device, check.latest.number); wrong.isNotEmpty())
        {
            outcome.falseSuccess = true;
            outcome.detail = decision + ", and that update reported success, but " + wrong;
            return;
        }
    }
    // No expected version here: any published version whose image matches the flash counts as
    // recovered.
    const auto problem = firmwareProblem(device, std::nullopt);
    outcome.recovered = problem.isEmpty();
    outcome.detail = decision + (problem.isEmpty() ? juce::String() : "; then " + problem);
    // A power cycle is tried only when the device waits in its bootloader; any other failure
    // stands as recorded.
    if (outcome.recovered || device.mode() != Sim::DeviceMode::bootloader)
        return;

    // The application left the instrument in its bootloader: its display
    // asks for a power cycle, and a device whose firmware is complete then
    // starts it.
    outcome.neededPowerCycle = true;
    device.powerCycle();
    const auto afterPowerCycle =
        scenario.waitForDevice() ? firmwareProblem(device, std::nullopt) : "the device is not on the bus";
    outcome.recovered = afterPowerCycle.isEmpty();
    outcome.detail << "; after a power cycle " << (outcome.recovered ? "it runs its firmware" : afterPowerCycle);
}

// Returns empty when the device is fine. Otherwise it returns the first failed check, in this
// order: on the bus, in firmware mode, a version recorded, the expected version if given, a
// published version, and flash matching that version's image.
juce::String NoBrickSweep::firmwareProblem(Sim::SimulatedDevice& device,
                                           std::optional<std::uint16_t> expectedVersion) const
{
    if (!device.isPresent())
        return "the device is not on the bus";
    if (device.mode() != Sim::DeviceMode::firmware)
        return "the device stays in its bootloader";
    const auto recorded = device.recordedVersion();
    if (!recorded)
        return "no firmware version is recorded";
    if (expectedVersion && *recorded != *expectedVersion)
        return "the device runs " + FirmwareVersion::numberToText(*recorded) + " instead of "
               + FirmwareVersion::numberToText(*expectedVersion);
    const auto* firmware = repository->find(*recorded);
    if (firmware == nullptr)
        return "the recorded version " + FirmwareVersion::numberToText(*recorded) + " is not a published one";
    if (const auto mismatch = flashMismatch(device.flash(), *firmware); mismatch.isNotEmpty())
        return "version " + firmware->version.text + " is recorded, but " + mismatch;
    return {};
}

juce::String NoBrickSweep::summary() const
{
    juce::String perPhase;
    for (const auto phase : Sim::updatePhases)
    {
        // Counts come from all recorded requests, not from the sample or the shard.
        const auto count =
            std::count_if(requests.begin(), requests.end(), [&](const Sim::FaultPoint& p) { return p.phase == phase; });
        perPhase << (perPhase.isEmpty() ? "" : ", ") << Sim::phaseName(phase) << " " << static_cast<int>(count);
    }
    // Shard text appears only when the sweep is split, and shards are numbered from 0.
    const auto shardText = chosen.shardCount == 1 ? juce::String()
                                                  : " (shard " + juce::String(chosen.shardIndex) + " of "
                                                        + juce::String(chosen.shardCount) + " from 0)";
    return deviceTypeName(chosen.model) + ", " + juce::String(chosen.pageCount) + "-page image (4.2 to " + updateVersion
           + "), " + juce::String(static_cast<int>(requests.size())) + " bootloader requests per update (" + perPhase
           + "), sample " + Sim::pointSampleName(chosen.sample) + shardText + ": "
           + juce::String(static_cast<int>(sampledPoints().size())) + " fault points per kind; re-enumeration "
           + juce::String(static_cast<int>(chosen.reenumerationDelay.count())) + " ms";
}
} // namespace Varnel::Reliability
