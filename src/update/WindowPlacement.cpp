#include "update/WindowPlacement.h"

#include "update/WindowOnScreen.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace Varnel
{
namespace
{
constexpr int checkIntervalMs = 40;
// How long a shown window must keep its bounds to count as settled, and how
// long it is held at most once the window system shows it. A busy machine
// can take many seconds to map a window, so that time counts from then; a
// window never shown is let go after a minute.
constexpr juce::uint32 settledAfterMs = 600;
constexpr juce::uint32 givenUpAfterShownMs = 4000;
constexpr juce::uint32 givenUpUnshownMs = 60000;

class PlacementHold final : private juce::Timer
{
public:
    explicit PlacementHold(juce::Component& heldWindow)
        : window(&heldWindow)
        , intended(heldWindow.getBounds())
        , started(juce::Time::getMillisecondCounter())
    {
        startTimer(checkIntervalMs);
    }

    bool isDone() const { return done; }
    bool holds(const juce::Component& other) const { return window.getComponent() == &other; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (window == nullptr || now - started > givenUpUnshownMs
            || (shownSince != 0 && now - shownSince > givenUpAfterShownMs))
            return finish();
        // Settling starts once the window system shows the window: a window
        // manager maps it, and places its frame, some time after the program
        // asked.
        auto* peer = window->getPeer();
        const bool shown = peer != nullptr && window->isShowing() && isWindowOnScreen(*peer);
        if (shown && shownSince == 0)
            shownSince = now;
        const auto bounds = window->getBounds();
        if (bounds != intended)
        {
            // The program's own layout grows or shrinks the window about its
            // centre; what the window system makes of a half-placed window
            // does not keep it.
            if (bounds.getCentre().getDistanceFrom(intended.getCentre()) <= 1)
                intended = bounds;
            else
                window->setBounds(intended);
            rightSince = 0;
            return;
        }
        if (!shown)
            return;
        // A window manager that first puts the frame, not the window, where
        // the program asked moves the window by the frame's top and left
        // border; JUCE may have read the event before that move and still
        // record the asked-for bounds, so the window system has the last
        // word. JUCE's record is set to where the window is, and the next
        // check moves it back as above (JUCE makes no move to the bounds it
        // already records). Only once the window manager has said how large
        // its frame is: before that JUCE cannot allow for the frame, and
        // each move would push the window further by it.
        if (const auto actual = windowBoundsOnScreen(*peer);
            actual && actual->getCentre().getDistanceFrom(intended.getCentre()) > 1)
        {
            if (peer->getFrameSizeIfPresent())
                window->setBounds(*actual);
            rightSince = 0;
            return;
        }
        if (rightSince == 0)
            rightSince = now;
        else if (now - rightSince >= settledAfterMs)
            finish();
    }

    void finish()
    {
        stopTimer();
        done = true;
    }

    juce::Component::SafePointer<juce::Component> window;
    juce::Rectangle<int> intended;
    const juce::uint32 started;
    juce::uint32 shownSince = 0;
    juce::uint32 rightSince = 0;
    bool done = false;
};

// Every hold still running, on the message thread. JUCE deletes it at
// shutdown, while its timers can still be stopped.
class PlacementHolds final : public juce::DeletedAtShutdown
{
public:
    ~PlacementHolds() override { clearSingletonInstance(); }

    void add(juce::Component& window)
    {
        running.erase(std::remove_if(running.begin(), running.end(),
                                     [&](const auto& hold) { return hold->isDone() || hold->holds(window); }),
                      running.end());
        running.push_back(std::make_unique<PlacementHold>(window));
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL(PlacementHolds)

private:
    std::vector<std::unique_ptr<PlacementHold>> running;
};

JUCE_IMPLEMENT_SINGLETON(PlacementHolds)
} // namespace

void holdPlacementUntilSettled(juce::Component& window)
{
    JUCE_ASSERT_MESSAGE_THREAD
#if JUCE_LINUX || JUCE_BSD
    PlacementHolds::getInstance()->add(window);
#else
    // Elsewhere the window system puts a window where it is asked.
    juce::ignoreUnused(window);
#endif
}

void holdModalPlacementUntilSettled()
{
    if (auto* modal = juce::Component::getCurrentlyModalComponent())
        holdPlacementUntilSettled(*modal);
}
} // namespace Varnel
