/*
 * Runs the newer-version request on a worker thread and posts its answer to the message thread,
 * where a shared flag cleared by the destructor drops any answer that arrives after the question
 * is gone.
 */
#include "app/ToolVersionQuestion.h"

#include "model/ToolVersion.h"

namespace Varnel
{
namespace
{
// Ample for a cancelled request to return; the thread is never abandoned.
constexpr int endOfThreadWaitMs = 30000;
} // namespace

ToolVersionQuestion::ToolVersionQuestion(juce::String serverBase, juce::String currentVersion, AnswerHandler onAnswer)
    : juce::Thread("Tool version question")
    , server(std::move(serverBase))
    , version(std::move(currentVersion))
    , handler(std::move(onAnswer))
{
}

ToolVersionQuestion::~ToolVersionQuestion()
{
    *stillWanted = false;
    // Cancelling before stopThread lets a request still under way return instead of running out
    // the wait.
    cancellation.cancel();
    stopThread(endOfThreadWaitMs);
}

void ToolVersionQuestion::ask()
{
    startThread();
}

void ToolVersionQuestion::run()
{
    const auto newerVersion = checkForNewerToolVersion(server, version, &cancellation);
    juce::MessageManager::callAsync(
        [this, wanted = stillWanted, newerVersion]
        {
            if (*wanted)
                handler(newerVersion);
        });
}
} // namespace Varnel
