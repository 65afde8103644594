/*
 * Turns a firmware repository folder into a publication: the repository's static tree plus an
 * nginx site file. publishRepository loads the repository and refuses on any load warning. publish
 * then checks the site settings and the output folder, and writes everything into a staging folder
 * beside the output. Only then does replaceOutput move the earlier publication aside, rename the
 * staged folder into place and delete the earlier one. Because each step runs only after the
 * previous one succeeded, a failure leaves the output as it was.
 */
#include "fwserver/Publication.h"

#include "fwserver/StaticTree.h"

namespace Varnel::Server
{
namespace
{
juce::String named(const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

// Beside the output, so that the last step is a rename on one file system.
juce::File besideOutput(const juce::File& output, const char* purpose)
{
    return output.getSiblingFile("." + output.getFileName() + purpose);
}

// The output may be replaced when it is missing, an empty folder, or a folder that already holds
// nginx-site.conf, which marks it as an earlier publication; any other file or folder is refused.
bool outputMayBeReplaced(const juce::File& output, juce::String& error)
{
    if (!output.exists())
        return true;
    if (!output.isDirectory())
        error = named(output) + " is a file, not a folder";
    else if (output.getNumberOfChildFiles(juce::File::findFilesAndDirectories) > 0
             && !output.getChildFile(nginxSiteFile).existsAsFile())
        error = named(output) + " holds files that are not a publication; give a new or empty folder";
    return error.isEmpty();
}

bool writePublication(const FirmwareRepository& repository, const PublicationSettings& settings,
                      const NginxSiteSettings& site, const juce::File& folder, juce::String& error)
{
    // The staged folder was deleted just before this call, so it is created fresh and holds
    // nothing left over from an earlier run.
    const auto made = folder.createDirectory();
    if (made.failed())
    {
        error = "cannot create " + named(folder) + ": " + made.getErrorMessage();
        return false;
    }
    if (!StaticTree::write(repository, settings.toolVersion, folder, error))
        return false;
    const auto siteFile = folder.getChildFile(nginxSiteFile);
    if (!siteFile.replaceWithText(renderNginxSite(repository, site), false, false, nullptr))
    {
        error = "cannot write " + named(siteFile);
        return false;
    }
    return true;
}

// Puts the complete new publication in the output's place; on failure the
// old one is put back.
bool replaceOutput(const juce::File& staged, const juce::File& output, juce::String& error)
{
    const auto previous = besideOutput(output, ".previous");
    // Clears any leftover from an interrupted earlier run so that the output can be moved to this
    // name.
    previous.deleteRecursively();
    if (output.exists() && !output.moveFileTo(previous))
    {
        error = "cannot move the earlier publication " + named(output) + " aside";
        return false;
    }
    if (!staged.moveFileTo(output))
    {
        error = "cannot move the new publication into " + named(output);
        // The earlier publication is moved back; the note about where it is kept is added only
        // when that move fails too.
        if (previous.exists() && !previous.moveFileTo(output))
            error << " (the earlier one is kept in " << named(previous) << ")";
        return false;
    }
    // The earlier publication is deleted only once the new one sits in place.
    previous.deleteRecursively();
    return true;
}

bool publish(const FirmwareRepository& repository, const juce::File& output, const PublicationSettings& settings,
             juce::String& error)
{
    auto site = settings.site;
    // For example, an output of /srv/pub gives the root /srv/pub, so nginx reads the files where
    // they were published.
    if (site.root.isEmpty())
        site.root = output.getFullPathName();
    if (!checkNginxSiteSettings(site, error) || !outputMayBeReplaced(output, error))
        return false;

    const auto staged = besideOutput(output, ".publishing");
    staged.deleteRecursively(); // the remains of an interrupted run
    const bool done =
        writePublication(repository, settings, site, staged, error) && replaceOutput(staged, output, error);
    // On success the staged folder has already become the output; on failure this removes what was
    // partly written.
    staged.deleteRecursively();
    return done;
}
} // namespace

PublicationResult publishRepository(const juce::File& repositoryFolder, const juce::File& output,
                                    const PublicationSettings& settings)
{
    auto load = FirmwareRepository::fromFolder(repositoryFolder);
    PublicationResult result;
    result.warnings = load.warnings;
    result.firmwareCount = static_cast<int>(load.repository.firmwares().size());
    // Any warning stops publication, even when some firmware loaded; the warnings and the count
    // are reported either way.
    if (!load.folderFound)
        result.error = "the repository folder " + named(repositoryFolder) + " does not exist";
    else if (!load.warnings.isEmpty())
        result.error = "not every firmware file in " + named(repositoryFolder) + " can be published";
    else
        result.published = publish(load.repository, output, settings, result.error);
    // Added to every failure; the output is said to be unchanged only when it exists.
    if (!result.published)
        result.error << "; nothing was published"
                     << (output.exists() ? " and " + named(output) + " is as it was" : juce::String());
    return result;
}
} // namespace Varnel::Server
