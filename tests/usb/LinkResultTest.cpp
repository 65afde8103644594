/*
 * Checks the sentence that linkErrorMessage gives for each LinkResult, with and without support
 * info.
 */
#include "usb/LinkResult.h"

#include <gtest/gtest.h>

using namespace Varnel;

TEST(LinkErrorMessage, GivesTheSentenceOfEachResult)
{
    // The info starts with a space and the message puts it after "support info: ", so the expected
    // texts hold two spaces.
    const juce::String info = " E=Operation timed out C=0x37";
    struct Case
    {
        LinkResult result;
        const char* message;
    };
    // Only disconnected drops the info. usbError and badAnswer share one sentence, and ok, like
    // the out-of-range value 9, falls to the unexpected-response sentence.
    const Case cases[] = {
        { LinkResult::disconnected, "The device disconnected during communication, please check your USB connection" },
        { LinkResult::timedOut, "Timed out while communicating with device, please check your USB connection (support "
                                "info:  E=Operation timed out C=0x37)" },
        { LinkResult::usbError, "An internal error happened (support info:  E=Operation timed out C=0x37)" },
        { LinkResult::badAnswer, "An internal error happened (support info:  E=Operation timed out C=0x37)" },
        { LinkResult::ok, "Unexpected response from the device (support info:  E=Operation timed out C=0x37)" },
        { static_cast<LinkResult>(9),
          "Unexpected response from the device (support info:  E=Operation timed out C=0x37)" },
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(linkErrorMessage(testCase.result, info), testCase.message);
}

TEST(LinkErrorMessage, EmptySupportInfoLeavesEmptyParentheses)
{
    EXPECT_EQ(linkErrorMessage(LinkResult::usbError, {}), "An internal error happened (support info: )");
}
