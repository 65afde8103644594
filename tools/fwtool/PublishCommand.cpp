/*
 * Turns the `publish` options into publication settings and checks the nginx site settings before
 * any files are touched; bad settings give a usage exit. The repository is then published, each
 * warning goes to standard error, and a failed publication gives the refused exit.
 */
#include "Commands.h"

#include <fwserver/Publication.h>

#include <iostream>

namespace Varnel::FwTool
{
namespace
{
Server::PublicationSettings publicationSettings(const PublishOptions& options, const juce::File& output)
{
    Server::PublicationSettings settings;
    settings.site.listen = argumentText(options.listen);
    settings.site.statisticsServer = argumentText(options.statisticsServer);
    // With no `--root`, the web server is told to use the output folder's own full path.
    settings.site.root = options.root.empty() ? output.getFullPathName() : argumentText(options.root);
    settings.toolVersion = argumentText(options.toolVersion);
    return settings;
}
} // namespace

int runPublish(const PublishOptions& options)
{
    const auto output = fileFromArgument(argumentText(options.output));
    const auto settings = publicationSettings(options, output);
    juce::String error;
    if (!Server::checkNginxSiteSettings(settings.site, error))
    {
        printError(error);
        return exitUsage;
    }

    const auto result = Server::publishRepository(fileFromArgument(argumentText(options.repository)), output, settings);
    for (const auto& warning : result.warnings)
        std::cerr << warning << '\n';
    if (!result.published)
    {
        printError(result.error);
        return exitRefused;
    }
    std::cout << "published " << result.firmwareCount << " firmware files to " << output.getFullPathName() << '\n'
              << "nginx site: " << output.getChildFile(Server::nginxSiteFile).getFullPathName() << std::endl;
    return exitSuccess;
}
} // namespace Varnel::FwTool
