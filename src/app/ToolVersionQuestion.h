#pragma once

#include "model/ServerRequest.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace Varnel
{
// The start-up question for a newer tool version, asked on a thread of its
// own: a server that answers late, or never, must not hold up the window's
// input meanwhile. The answer is handed to the message thread. Destroying
// the question (on the message thread) ends a request still under way and
// drops its answer.
class ToolVersionQuestion final : private juce::Thread
{
public:
    // Runs on the message thread with the newer version's text, or the
    // empty text when there is none or no answer came.
    using AnswerHandler = std::function<void(const juce::String& newerVersion)>;

    ToolVersionQuestion(juce::String serverBase, juce::String currentVersion, AnswerHandler onAnswer);
    ~ToolVersionQuestion() override;

    void ask();

private:
    void run() override;

    const juce::String server;
    const juce::String version;
    AnswerHandler handler;
    ServerRequestCancellation cancellation;
    // Read and cleared on the message thread only; the posted answer holds
    // a share so that it can tell whether the question still exists.
    std::shared_ptr<bool> stillWanted = std::make_shared<bool>(true);
};
} // namespace Varnel
