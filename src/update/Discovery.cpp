// Finding the device among its three ways of being reached, identifying it,
// and checking later that it is still the same device in the same state.
#include "update/UpdateEngine.h"

namespace Varnel
{
namespace
{
const juce::String noDeviceFound = "No device found";
} // namespace

bool UpdateEngine::identifyBootloader()
{
    const auto connectResult = bootloaderLink->ensureConnected();
    if (connectResult == LinkResult::disconnected)
        return failWith(noDeviceFound);
    if (connectResult != LinkResult::ok)
        return failWithLink(connectResult);

    std::uint16_t model = 0;
    if (const auto result = bootloaderLink->query(UsbProtocol::queryModel, model); result != LinkResult::ok)
        return failWithLink(result);

    deviceModel = normalisedDeviceType(model);
    if (deviceModel == DeviceType::invalid)
        return failWith("Unknown device connected, please contact support");

    if (const auto result = bootloaderLink->query(UsbProtocol::queryFirmwareVersion, deviceVersion);
        result != LinkResult::ok)
        return failWithLink(result);

    return true;
}

bool UpdateEngine::identifyVendor()
{
    if (!vendorLink->ensureConnected())
        return failWith(noDeviceFound);

    if (!vendorLink->identify(deviceVersion, deviceModel))
        return failWith("Failed to communicate with the device via USB, please try again and contact support");

    return true;
}

bool UpdateEngine::identifyMidi()
{
    if (!sysexLink.openDevice())
        return failWith(noDeviceFound);

    // A device that has just started may miss the first request.
    if (!sysexLink.identify(deviceVersion, deviceModel) && !sysexLink.identify(deviceVersion, deviceModel))
        return failWith("Failed to communicate with the device via USB-MIDI");

    return true;
}

bool UpdateEngine::connectDevice()
{
    connectionKind = ConnectionKind::none;
    deviceModel = DeviceType::invalid;
    deviceVersion = FirmwareVersion::invalidNumber;

    // Bootloader first: a device found there is reached without any SysEx.
    if (identifyBootloader())
        connectionKind = ConnectionKind::bootloader;
    else if (identifyVendor())
        connectionKind = ConnectionKind::vendorInterface;
    else if (identifyMidi())
        connectionKind = ConnectionKind::usbMidi;

    return connectionKind != ConnectionKind::none;
}

DetectionResult UpdateEngine::detect(WaitingDevice waitingDevice)
{
    DetectionResult result;
    connectDevice();

    // A device that waits in its bootloader although it holds a complete
    // firmware (the version is recorded only after the last page) was left
    // there, by a power loss at the end of an update, say. Judged as it is,
    // it would be "Up to date" while it does not play: it is sent back to
    // its firmware first. One whose firmware then does not start is reported
    // without a firmware, so that it is offered one.
    const bool waitingWithFirmware = waitingDevice == WaitingDevice::startFirmware && waitsAloneWithFirmware();
    if (waitingWithFirmware)
        startFirmwareOfWaitingDevice();
    const bool firmwareDidNotStart = waitingWithFirmware && connectionKind == ConnectionKind::bootloader;

    if (connectionKind == ConnectionKind::none)
    {
        result.hasCommunicationError = errorMessage != noDeviceFound;
        return result;
    }

    result.deviceType = normalisedDeviceType(deviceModel);
    result.hasOldBootloader = connectionKind == ConnectionKind::usbMidi && sysexLink.isOldBootloader();
    result.firmwareVersion.setFromNumber(firmwareDidNotStart ? FirmwareVersion::invalidNumber : deviceVersion);
    result.inBootloader = connectionKind == ConnectionKind::bootloader;

    switch (connectionKind)
    {
    case ConnectionKind::bootloader:
        // A second device in its normal firmware next to one in its
        // bootloader counts as well.
        result.hasMultipleDevices = bootloaderLink->matchingDevices > 1 || identifyVendor() || identifyMidi();
        break;
    case ConnectionKind::vendorInterface:
        result.hasMultipleDevices =
            vendorLink->matchingDevices > 1 || (sysexLink.openDevice() && sysexLink.getMatchingOutputCount() > 1);
        break;
    case ConnectionKind::usbMidi: result.hasMultipleDevices = sysexLink.getMatchingOutputCount() > 1; break;
    case ConnectionKind::none: break;
    }

    closeUsbLinks();
    return result;
}

bool UpdateEngine::waitsAloneWithFirmware()
{
    if (connectionKind != ConnectionKind::bootloader || deviceVersion == FirmwareVersion::invalidNumber
        || bootloaderLink->matchingDevices > 1)
        return false;
    // Another device beside it is left to the several-devices refusal. The
    // look for one must not change what was found.
    const auto model = deviceModel;
    const auto version = deviceVersion;
    const bool anotherDevice = identifyVendor() || identifyMidi();
    deviceModel = model;
    deviceVersion = version;
    errorMessage.clear();
    return !anotherDevice;
}

bool UpdateEngine::checkSession()
{
    const auto model = normalisedDeviceType(deviceModel);
    const auto version = deviceVersion;
    const auto kind = connectionKind;

    connectDevice();

    if (connectionKind == ConnectionKind::none)
        return failWith("The device was disconnected");
    if (deviceModel != model)
        return failWith("The device has changed - please start over");
    if (deviceVersion != version)
        return failWith("The device firmware version has changed - please start over");
    if (connectionKind != kind)
        return failWith("The device was restarted unexpectedly - please start over");
    return true;
}

void UpdateEngine::closeUsbLinks()
{
    bootloaderLink->disconnect();
    vendorLink->disconnect();
}
} // namespace Varnel
