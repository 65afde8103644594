#include "model/ToolVersion.h"

#include "model/DecimalText.h"
#include "model/FirmwareServerUrls.h"
#include "model/ServerRequest.h"
#include "model/WellFormedText.h"

#include <algorithm>

namespace Varnel
{
namespace
{
// Far more than any version text, little enough to show in a dialog.
constexpr std::int64_t toolVersionBodyLimit = 64 * 1024;

// A body too long for a version, cut off, or that is no well-formed text, is
// no answer: no part of it may be compared or shown.
juce::String versionFromBody(juce::InputStream* body)
{
    if (body == nullptr)
        return {};
    const auto received = readBodyText(*body, toolVersionBodyLimit);
    return received.outcome == ReceivedText::Outcome::complete && isWellFormedText(received.text) ? received.text
                                                                                                  : juce::String();
}
} // namespace

juce::String checkForNewerToolVersion(const juce::String& serverBase, const juce::String& currentVersion,
                                      ServerRequestCancellation* cancellation)
{
    const auto latest = fetchLatestToolVersion(serverBase, cancellation);
    if (latest.isEmpty())
        return {};
    return compareToolVersions(currentVersion, latest) < 0 ? latest : juce::String();
}

juce::String fetchLatestToolVersion(const juce::String& serverBase, ServerRequestCancellation* cancellation)
{
    const juce::URL url(toolVersionUrl(serverBase));
    const auto parameters = juce::URL::ParameterHandling::inAddress;
    if (cancellation != nullptr)
    {
        CancellableServerRequest request(url, parameters, *cancellation);
        return versionFromBody(request.open());
    }
    const auto stream = openServerRequest(url, parameters);
    return versionFromBody(stream.get());
}

int compareToolVersions(const juce::String& a, const juce::String& b)
{
    const auto partsOfA = juce::StringArray::fromTokens(a, ".", "");
    const auto partsOfB = juce::StringArray::fromTokens(b, ".", "");
    const int partCount = std::max(partsOfA.size(), partsOfB.size());

    // A missing part and an empty one both read 0.
    for (int i = 0; i < partCount; ++i)
    {
        const auto x = cDecimalValue(partsOfA[i]);
        const auto y = cDecimalValue(partsOfB[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}
} // namespace Varnel
