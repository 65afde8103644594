// Linux: ALSA's own messages once the system's MIDI has been looked at. The
// same failure, repeated on every poll of the device lists, reaches standard
// error once.
#include "midi/SystemMidiAccess.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

namespace Varnel::Test
{
namespace
{
int linesStartingWith(const std::string& text, const std::string& prefix)
{
    int count = 0;
    std::size_t start = 0;
    while (start < text.size())
    {
        const auto end = std::min(text.find('\n', start), text.size());
        count += text.compare(start, prefix.size(), prefix) == 0 ? 1 : 0;
        start = end + 1;
    }
    return count;
}

TEST(AlsaMessages, ARepeatedFailureIsReportedOnce)
{
    SystemMidiAccess::isAvailable();

    testing::internal::CaptureStderr();
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        snd_seq_t* sequencer = nullptr;
        EXPECT_LT(snd_seq_open(&sequencer, "varnel_no_such_sequencer", SND_SEQ_OPEN_DUPLEX, 0), 0);
    }
    const auto errors = testing::internal::GetCapturedStderr();

    EXPECT_EQ(linesStartingWith(errors, "ALSA lib "), 1) << errors;
    EXPECT_NE(errors.find("varnel_no_such_sequencer"), std::string::npos) << errors;
}
} // namespace
} // namespace Varnel::Test
