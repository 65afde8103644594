#include "model/ServerRequest.h"

namespace Varnel
{
juce::URL::InputStreamOptions serverRequestOptions(juce::URL::ParameterHandling parameterHandling)
{
    return juce::URL::InputStreamOptions(parameterHandling)
        .withConnectionTimeoutMs(serverConnectionTimeoutMs)
        .withNumRedirectsToFollow(serverRedirectLimit);
}

std::unique_ptr<juce::InputStream> openServerRequest(const juce::URL& url,
                                                     juce::URL::ParameterHandling parameterHandling)
{
    return url.createInputStream(serverRequestOptions(parameterHandling));
}
} // namespace Varnel
