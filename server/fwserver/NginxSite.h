#pragma once

#include "fwserver/FirmwareRepository.h"

namespace Varnel::Server
{
struct NginxSiteSettings
{
    juce::String listen = "80";                       // the value of nginx's "listen"
    juce::String statisticsServer = "127.0.0.1:8080"; // host:port of the varnel-fwserver that stores statistics
    juce::String root;                                // absolute path of the static tree where nginx reads it
};

// False with a sentence when a setting cannot be written into the
// configuration as it is (nginx would read it as something else).
bool checkNginxSiteSettings(const NginxSiteSettings& settings, juce::String& error);

// The nginx site (read inside http { }, as Debian's sites-enabled/ files
// are) that answers every request from the static tree of `repository` as
// varnel-fwserver answers it, and passes the statistics to varnel-fwserver.
juce::String renderNginxSite(const FirmwareRepository& repository, const NginxSiteSettings& settings);
} // namespace Varnel::Server
