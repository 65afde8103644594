/*
 * Supplies the built-in firmware-server and web-site bases from the build settings, and forms each
 * web page address by appending a fixed relative path to websiteBase, which therefore must end
 * with "/".
 */
#include "model/ServerEndpoints.h"

#include "BuildSettings.h"

namespace Varnel
{
ServerEndpoints defaultServerEndpoints()
{
    return { BuildSettings::firmwareServerBase, BuildSettings::websiteBase };
}

juce::String supportPageUrl(const ServerEndpoints& endpoints)
{
    return endpoints.websiteBase + "support";
}

juce::String changelogPageUrl(const ServerEndpoints& endpoints)
{
    return endpoints.websiteBase + "pages/tocca-firmware-changelog";
}

juce::String bootloaderInstructionsPageUrl(const ServerEndpoints& endpoints)
{
    return endpoints.websiteBase + "pages/upgrade-the-pendulo-bootloader";
}
} // namespace Varnel
