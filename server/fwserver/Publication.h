#pragma once

#include "fwserver/NginxSite.h"

namespace Varnel::Server
{
struct PublicationSettings
{
    NginxSiteSettings site; // an empty root: the output folder's own path
    juce::String toolVersion;
};

struct PublicationResult
{
    bool published = false;
    juce::String error;         // a sentence, when nothing was published
    juce::StringArray warnings; // what the repository load said about its files
    int firmwareCount = 0;
};

// The name of the nginx site inside a publication; its presence also marks
// a folder as a publication that a new one may replace.
inline constexpr const char* nginxSiteFile = "nginx-site.conf";

// Writes the repository in `repositoryFolder` as a static tree and its nginx
// site into `output`. Only a repository whose every .fw file loads is
// published. The new publication is written beside `output` and takes its
// place only once complete, so a failure leaves `output` as it was; an
// existing `output` must be empty or an earlier publication.
PublicationResult publishRepository(const juce::File& repositoryFolder, const juce::File& output,
                                    const PublicationSettings& settings);
} // namespace Varnel::Server
