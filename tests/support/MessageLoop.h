#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace Varnel::Test
{
// Runs the message loop until the condition holds or the time is up; true
// when it holds. Only the message thread may call it.
inline bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}
} // namespace Varnel::Test
