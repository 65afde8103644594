target_sources(varnel_core PRIVATE
    model/DeviceType.cpp
    model/FirmwareVersion.cpp
    model/DecimalText.cpp
    model/Crc32Words.cpp
    model/FirmwareListEntry.cpp
    model/FirmwareFileName.cpp
    model/FirmwareLoadResult.cpp
    model/FirmwareCatalogue.cpp
    model/FirmwareImageRecords.cpp)
