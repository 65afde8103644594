target_sources(varnel_core PRIVATE
    model/DeviceType.cpp
    model/FirmwareVersion.cpp
    model/DecimalText.cpp
    model/Crc32Words.cpp
    model/FirmwareListEntry.cpp
    model/FirmwareFileName.cpp
    model/FirmwareLoadResult.cpp
    model/FileAccessProblem.cpp
    model/FirmwareCatalogue.cpp
    model/OversizedImage.cpp
    model/FirmwareImageRecords.cpp
    model/FirmwareCatalogueList.cpp
    model/FirmwareDownload.cpp
    model/ServerEndpoints.cpp
    model/ServerRequest.cpp
    model/ServerRedirect.cpp
    model/FirmwareServerUrls.cpp
    model/ToolVersion.cpp
    model/SystemLocale.cpp
    model/WellFormedText.cpp)

# The user's locale as ISO codes: JUCE reports codes on Windows and macOS,
# names (or nothing) on Linux, where glibc's locale data is read instead.
varnel_core_platform_source(model/SystemLocaleLinux.cpp model/SystemLocaleJuce.cpp)

# A command-line program's arguments whole, from the Unicode command line on
# Windows.
if(WIN32)
    target_sources(varnel_core PRIVATE model/ProgramArgumentsWindows.cpp)
    target_link_libraries(varnel_core PRIVATE shell32)
else()
    target_sources(varnel_core PRIVATE model/ProgramArgumentsPosix.cpp)
endif()
