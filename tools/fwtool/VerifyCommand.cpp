#include "Commands.h"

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

    std::cout << offlineFileLoadMessage(result, file.getFileName()) << std::endl;
    return exitRefused;
}
} // namespace Varnel::FwTool
