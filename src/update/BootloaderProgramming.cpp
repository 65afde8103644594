// The bootloader side of an update: entering the bootloader, having it check
// every page, and programming the image.
#include "update/UpdateEngine.h"

#include "model/FirmwareImageRecords.h"

namespace Varnel
{
namespace
{
// Each device step is tried up to three times before the update fails.
constexpr int stepAttempts = 3;
// Thirty passes of 200 ms give the bootloader about six seconds to appear.
constexpr int bootloaderWaitPasses = 30;
constexpr int passMilliseconds = 200;
// What UsbLink::open returns when no matching device is attached (libusb's
// LIBUSB_ERROR_NO_DEVICE).
constexpr int openResultNoDevice = -4;
// What it returns when a device's active configuration cannot be read
// (LIBUSB_ERROR_NOT_FOUND).
constexpr int openResultNotConfigured = -5;
} // namespace

// Calls request until it succeeds, at most stepAttempts times; a link error and a wrong answer
// alike are just a failed attempt.
bool UpdateEngine::runStep(const char* label, const std::function<bool()>& request)
{
    juce::ignoreUnused(label); // names the step for a reader and a debugger only
    for (int attempt = 0; attempt < stepAttempts; ++attempt)
        if (request())
            return true;
    return false;
}

// Succeeds only when the link call returns ok and the reply is answerOk; lastResult keeps the last
// attempt's link result for the caller's error text.
bool UpdateEngine::runOkStep(const char* label, const std::function<LinkResult(std::uint32_t&)>& request,
                             LinkResult& lastResult)
{
    return runStep(label,
                   [&]
                   {
                       std::uint32_t reply = 0;
                       lastResult = request(reply);
                       return lastResult == LinkResult::ok && reply == UsbProtocol::answerOk;
                   });
}

// Sends one page, then asks the bootloader to check it against crc. Returns 0 with message set
// from the last link result when either step fails every attempt; otherwise the bootloader's
// verdict, answerCrcOk or answerCrcBad.
std::uint32_t UpdateEngine::transferPage(std::span<const std::uint32_t, FirmwareFileFormat::pageDataWords> words,
                                         std::uint32_t crc, juce::String& message)
{
    LinkResult result = LinkResult::ok;
    std::uint32_t answer = 0;

    const bool sent =
        runStep("send page data",
                [&]
                {
                    // Each attempt resends the whole page; chunk n goes as command pageDataChunk +
                    // n with the words from offset chunkWords * n onward. Every chunk but the last
                    // must be answered answerChunkOk and the last answerOk; any other reply
                    // restarts the page.
                    for (int chunk = 0; chunk < UsbProtocol::chunksPerPage; ++chunk)
                    {
                        const auto command = static_cast<std::uint8_t>(UsbProtocol::pageDataChunk + chunk);
                        const auto expected = chunk == UsbProtocol::chunksPerPage - 1 ? UsbProtocol::answerOk
                                                                                      : UsbProtocol::answerChunkOk;
                        result = bootloaderLink->sendChunk(
                            command, words.subspan(static_cast<std::size_t>(UsbProtocol::chunkWords * chunk)), answer);
                        if (result != LinkResult::ok || answer != expected)
                            return false;
                    }
                    return true;
                });
    if (!sent)
    {
        message = linkError(result);
        return 0;
    }

    const bool checked =
        runStep("check CRC",
                [&]
                {
                    // Any answer besides the two CRC verdicts counts as a failed attempt and is
                    // retried.
                    result = bootloaderLink->sendCommandValue(UsbProtocol::checkCrc, crc, answer);
                    return result == LinkResult::ok
                           && (answer == UsbProtocol::answerCrcOk || answer == UsbProtocol::answerCrcBad);
                });
    if (!checked)
    {
        message = linkError(result);
        return 0;
    }
    return answer;
}

// Polls every 200 ms until the bootloader answers or opens; a stop request returns false with no
// message. A link already marked connected is probed with a model query and, if that fails, marked
// unconnected so it is opened again.
bool UpdateEngine::waitForBootloader()
{
    for (int attempt = 0;;)
    {
        host.wait(passMilliseconds);
        if (stopRequested())
            return false;
        // Progress moves 0, 0.02 ... 0.08 over the first five counted passes, then holds below the
        // 0.1 set once the bootloader is identified.
        if (attempt * 0.02 < 0.1)
            host.setProgress(attempt * 0.02);

        if (bootloaderLink->unusable)
            return failWithLink(LinkResult::usbError);

        if (bootloaderLink->connected)
        {
            bootloaderLink->countDevices();
            std::uint16_t model = 0;
            if (bootloaderLink->query(UsbProtocol::queryModel, model) == LinkResult::ok)
                return true;
            bootloaderLink->connected = false;
        }

        // Only "no device" and "not configured" count as a pass spent waiting; any other failed
        // open ends the update at once.
        const int openResult = bootloaderLink->open();
        if (openResult == 0)
        {
            bootloaderLink->connected = true;
            return true;
        }
        // Linux lists a device that has just joined the bus a moment before
        // it has set its configuration; reading the active configuration
        // then fails with "not found". That is a bootloader still arriving:
        // it is waited for, and only if it stays so is it an error.
        const bool stillArriving = openResult == openResultNotConfigured;
        if (openResult != openResultNoDevice && !stillArriving)
            return failWithLink(LinkResult::usbError);

        // A device still unconfigured after the last pass is reported as a USB error; one never
        // seen gets the bootloader-mode hint.
        if (++attempt >= bootloaderWaitPasses)
        {
            if (stillArriving)
                return failWithLink(LinkResult::usbError);
            return failWith("Failed to connect to the device in bootloader mode, is your device showing 'rdy' or has "
                            "a green light on?");
        }
    }
}

// Brings the device into its bootloader from its current link and checks it is the same model.
// Already in the bootloader, it returns at once with progress left at 0.
bool UpdateEngine::connectBootloader()
{
    host.setProgress(0.0);
    if (connectionKind == ConnectionKind::bootloader)
        return true;

    // Over USB MIDI no answer is checked, so only the wait below shows whether the request worked;
    // over the vendor link a failed exchange ends here.
    if (connectionKind == ConnectionKind::usbMidi)
        sysexLink.requestBootloader();
    else if (!vendorLink->exchange(UsbProtocol::vendorEnterBootloader))
        return failWith("Failed to communicate with the device over USB, please try again");

    if (!waitForBootloader())
        return false;

    // Taken before the state is cleared, since identifyBootloader refills deviceModel from the
    // bootloader and the two are compared below.
    const auto knownModel = normalisedDeviceType(deviceModel);
    connectionKind = ConnectionKind::none;
    deviceModel = DeviceType::invalid;
    deviceVersion = FirmwareVersion::invalidNumber;
    if (identifyBootloader())
        connectionKind = ConnectionKind::bootloader;

    if (connectionKind == ConnectionKind::none)
        return false;

    // A bootloader that names another model than its firmware did cannot be
    // trusted with this image.
    if (deviceModel != knownModel)
        return failWith("It seems the bootloader of your device is corrupt, please contact support");

    if (stopRequested())
        return false;
    host.setProgress(0.1);
    return true;
}

// Sends every page of the image for a CRC check only, programming nothing; one bad verdict marks
// the firmware invalid.
bool UpdateEngine::verifyFirmware(const juce::String& versionText)
{
    if (!connectBootloader())
        return false;

    const int pageTotal = catalogue.pageCount;
    // Progress runs from 0.1 to 1.0 over the pages: with 45 pages each adds 0.02. No pages skips
    // the loop and jumps to 1.0.
    const double step = pageTotal > 0 ? 0.9 / pageTotal : 0.0;
    catalogue.nextPageIndex = 0;

    for (int index = 0; index < pageTotal; ++index)
    {
        if (stopRequested())
            return false;

        const auto record = readPageRecord(catalogue.image, index);
        juce::String message;
        const auto answer = transferPage(record.dataWords, record.pageCrc, message);
        if (answer == 0)
            return failWith(message);
        if (answer != UsbProtocol::answerCrcOk)
            return failWith("The firmware '" + versionText
                            + "' seems to be invalid, please try again and contact support");

        host.setProgress(0.1 + (index + 1) * step);
        // Stays at the last page once it is done instead of pointing past the end.
        if (index + 1 < pageTotal)
            catalogue.nextPageIndex = index + 1;
    }

    host.setProgress(1.0);
    return true;
}

// Transfers and programs each page in order; a CRC mismatch gets one resend, then the update fails
// with the link's support info.
bool UpdateEngine::programPages()
{
    const int pageTotal = catalogue.pageCount;
    // Each page takes two progress steps, after its CRC check and after programPage, so pages
    // carry progress from 0.1 to 0.85; with 30 pages each step adds 0.0125.
    const double step = pageTotal > 0 ? 0.375 / pageTotal : 0.0;
    int counter = 0;
    catalogue.nextPageIndex = 0;

    for (int index = 0; index < pageTotal; ++index)
    {
        const auto record = readPageRecord(catalogue.image, index);
        juce::String message;
        auto answer = transferPage(record.dataWords, record.pageCrc, message);
        if (answer == 0)
            return failWith(message);

        // A page garbled on the way gets one more transfer before giving up.
        if (answer != UsbProtocol::answerCrcOk)
        {
            answer = transferPage(record.dataWords, record.pageCrc, message);
            if (answer == 0)
                return failWith(message);
            if (answer != UsbProtocol::answerCrcOk)
                return failWith("An error occured while writing the firmware (invalid CRC), please try again "
                                "(support info: "
                                + bootloaderLink->supportInfo() + ")");
        }

        if (stopRequested())
            return false;
        host.setProgress(0.1 + ++counter * step);

        LinkResult result = LinkResult::ok;
        if (!runOkStep(
                "program page",
                [&](std::uint32_t& reply)
                { return bootloaderLink->sendCommandValue(UsbProtocol::programPage, record.pageWord, reply); },
                result))
            return failWithLink(result);

        if (stopRequested())
            return false;
        host.setProgress(0.1 + ++counter * step);
        if (index + 1 < pageTotal)
            catalogue.nextPageIndex = index + 1;
    }
    return true;
}

// Sends eraseEmptyPage for each page number the catalogue lists, each retried as a step; progress
// sits at 0.9 throughout.
bool UpdateEngine::eraseEmptyPages()
{
    for (const auto page : catalogue.pagesToErase())
    {
        LinkResult result = LinkResult::ok;
        if (!runOkStep(
                "erase empty page",
                [&](std::uint32_t& reply) {
                    return bootloaderLink->sendCommandValue(UsbProtocol::eraseEmptyPage,
                                                            static_cast<std::uint32_t>(page), reply);
                },
                result))
            return failWithLink(result);
        if (stopRequested())
            return false;
        host.setProgress(0.9);
    }
    return true;
}

// Runs the write in a fixed order: IV, version erase, all pages, empty-page erases, then the
// version written. A step failing every attempt ends the update with its link error; a stop
// between steps returns false with no message.
bool UpdateEngine::programFirmware(const juce::String& versionText)
{
    host.setProgress(0.0);

    LinkResult result = LinkResult::ok;
    const auto iv = readIvWords(catalogue.image);
    if (!runOkStep(
            "send AES IV", [&](std::uint32_t& reply) { return bootloaderLink->sendIv(iv, reply); }, result))
        return failWithLink(result);
    if (stopRequested())
        return false;
    host.setProgress(0.05);

    // The recorded version goes first and comes back last, so a device whose
    // programming is cut short stays in its bootloader instead of starting a
    // half-written firmware.
    if (!runOkStep(
            "erase FW version",
            [&](std::uint32_t& reply) { return bootloaderLink->sendCommand(UsbProtocol::eraseFirmwareVersion, reply); },
            result))
        return failWithLink(result);
    if (stopRequested())
        return false;
    host.setProgress(0.1);

    if (!programPages() || !eraseEmptyPages())
        return false;

    // Parsed from versionText and written only after every page and erase succeeded.
    FirmwareVersion version;
    version.setFromText(versionText);
    if (!runOkStep(
            "write FW version",
            [&](std::uint32_t& reply)
            { return bootloaderLink->sendCommandValue(UsbProtocol::writeFirmwareVersion, version.number, reply); },
            result))
        return failWithLink(result);
    if (stopRequested())
        return false;

    host.setProgress(1.0);
    return true;
}
} // namespace Varnel
