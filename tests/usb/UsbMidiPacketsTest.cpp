// SysEx in USB-MIDI event packets: the packing the instrument's GadgetFS form
// answers with, and the gathering of the host's packets into messages.
#include "sim/gadget/UsbMidiPackets.h"

#include <gtest/gtest.h>

#include <vector>

using Varnel::Sim::sysExToUsbMidiPackets;
using Varnel::Sim::UsbMidiSysExReader;
using Bytes = std::vector<std::uint8_t>;

namespace
{
struct PackingCase
{
    const char* name;
    Bytes message;
    Bytes packets;
};

const PackingCase packingCases[] = {
    { "EndsWithOneByte", { 0xF0, 0x01, 0x02, 0xF7 }, { 0x04, 0xF0, 0x01, 0x02, 0x05, 0xF7, 0x00, 0x00 } },
    { "EndsWithTwoBytes", { 0xF0, 0x01, 0x02, 0x03, 0xF7 }, { 0x04, 0xF0, 0x01, 0x02, 0x06, 0x03, 0xF7, 0x00 } },
    { "EndsWithThreeBytes", { 0xF0, 0x01, 0xF7 }, { 0x07, 0xF0, 0x01, 0xF7 } },
    { "TwoBytesOnly", { 0xF0, 0xF7 }, { 0x06, 0xF0, 0xF7, 0x00 } },
};

class Packing : public ::testing::TestWithParam<PackingCase>
{
};
} // namespace

TEST_P(Packing, UsesTheEndingCodeIndexForTheLastPacket)
{
    const auto& testCase = GetParam();
    EXPECT_EQ(sysExToUsbMidiPackets(testCase.message), testCase.packets);

    UsbMidiSysExReader reader;
    EXPECT_EQ(reader.feed(testCase.packets), std::vector<Bytes>{ testCase.message });
}

INSTANTIATE_TEST_SUITE_P(Cases, Packing, ::testing::ValuesIn(packingCases),
                         [](const ::testing::TestParamInfo<PackingCase>& param) { return param.param.name; });

TEST(UsbMidiSysExReader, GathersMessagesSplitAcrossTransfersAndPackets)
{
    const Bytes first{ 0xF0, 0x00, 0x3B, 0x6C, 0x09, 0x11, 0x22, 0xF7 };
    const Bytes second{ 0xF0, 0x7E, 0xF7 };
    auto packets = sysExToUsbMidiPackets(first);
    const auto more = sysExToUsbMidiPackets(second);
    packets.insert(packets.end(), more.begin(), more.end());

    UsbMidiSysExReader reader;
    // A transfer may end inside a packet; the rest arrives with the next.
    EXPECT_TRUE(reader.feed(std::span(packets).first(6)).empty());
    EXPECT_EQ(reader.feed(std::span(packets).subspan(6)), (std::vector<Bytes>{ first, second }));
}

TEST(UsbMidiSysExReader, SkipsOtherPacketsAndDropsAMessageThatStartsAnew)
{
    const Bytes packets{ 0x09, 0x90, 0x3C, 0x7F,   // a note-on: not SysEx
                         0x04, 0xF0, 0x01, 0x02,   // a message that never ends
                         0x00, 0x00, 0x00, 0x00,   // padding
                         0x07, 0xF0, 0x03, 0xF7 }; // a whole one
    UsbMidiSysExReader reader;
    EXPECT_EQ(reader.feed(packets), (std::vector<Bytes>{ { 0xF0, 0x03, 0xF7 } }));
}
