#include "Commands.h"

#include <model/FileAccessProblem.h>
#include <model/FirmwareCatalogue.h>

#include <iostream>

namespace Varnel::FwTool
{
int runVerify(const std::string& path)
{
    const auto file = fileFromArgument(argumentText(path));
    FirmwareCatalogue catalogue;
    const auto result = catalogue.loadFromFile(file);

    std::cout << firmwareLoadResultName(result) << std::endl;
    if (result == FirmwareLoadResult::ok)
        return exitSuccess;

    // A folder, a broken link or a file without read permission is named
    // for what it is, not as missing.
    const auto problem = result == FirmwareLoadResult::fileMissing ? fileAccessProblem(file) : juce::String();
    if (problem.isNotEmpty())
        std::cout << "Firmware file '" << file.getFileName() << "' " << problem << std::endl;
    else
        std::cout << offlineFileLoadMessage(result, file.getFileName()) << std::endl;
    return exitRefused;
}
} // namespace Varnel::FwTool
