#include "model/FileAccessProblem.h"

namespace Varnel
{
juce::String fileAccessProblem(const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return {};
    // A link in a loop, or to a target that is gone, does not exist as far as
    // the file functions see, but the name does.
    if (file.isSymbolicLink() && !file.exists())
        return "is a symbolic link that leads to no file (a loop of links, or a target that is gone)";
    if (file.isDirectory())
        return "is a folder, not a file";
    if (file.existsAsFile() && !file.hasReadAccess())
        return "cannot be read: you have no permission to read it";
    return {};
}
} // namespace Varnel
