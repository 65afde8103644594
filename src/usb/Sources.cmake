target_sources(varnel_core PRIVATE
    usb/LibusbSession.cpp
    usb/UsbLink.cpp
    usb/VendorLink.cpp
    usb/BootloaderLink.cpp
    usb/LinkResult.cpp
    usb/UsbAnswers.cpp)
target_link_libraries(varnel_core PRIVATE PkgConfig::LIBUSB)
