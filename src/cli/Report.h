#pragma once

#include "cli/Console.h"

#include "model/ServerEndpoints.h"
#include "update/DialogText.h"
#include "update/UpdateEngine.h"

#include <mutex>

namespace Varnel::Cli
{
enum class OutputMode
{
    text,
    json,
};

// What one command tells its user. In text mode everything is printed as it
// happens: dialogs as title and message, the run's status lines, notes. In
// JSON mode nothing is printed until finish(), which writes one object with
// the same facts. Status lines may come from the job's thread.
class Report
{
public:
    Report(OutputMode mode, Console& console, const juce::String& command);

    bool isJson() const { return mode == OutputMode::json; }

    // Addresses of the web pages that dialog buttons open.
    void setEndpoints(const ServerEndpoints& serverEndpoints) { endpoints = serverEndpoints; }

    // The detection's facts; printDetails also prints them in text mode.
    void device(const DetectionResult& result, ConnectionKind connection, bool printDetails);
    void dialog(const DialogText& dialog);
    void versions(const juce::StringArray& versionTexts, bool print);
    void statusLine(const juce::String& line);
    // A hint for a person at a terminal; not part of the JSON facts.
    void note(const juce::String& text);
    // A fact for scripts; not printed in text mode.
    void fact(const juce::Identifier& name, const juce::var& value);
    // The outcome of a run.
    void updateOutcome(bool succeeded, const juce::String& errorText);
    // A command line that cannot be carried out: standard error in text
    // mode, a field of the object in JSON mode.
    void usageError(const juce::String& text);
    // A failure of the tool itself (the simulation could not start, ...).
    void failure(const juce::String& text);

    // Writes the JSON object in JSON mode; returns the exit code.
    int finish(int exitCode);

private:
    juce::var dialogObject(const DialogText& dialog) const;
    juce::String pageOfButton(const juce::String& button) const;

    const OutputMode mode;
    Console& console;
    ServerEndpoints endpoints;
    std::mutex mutex;
    juce::DynamicObject::Ptr facts;
    juce::Array<juce::var> dialogs;
    juce::Array<juce::var> statusLines;
};
} // namespace Varnel::Cli
