// Every input the fuzzers were seeded with or found a fault with, through the
// same entry points the fuzzers call: a fixed fault stays fixed, and the
// rules the fuzzers check hold for the fixtures' inputs too.
#include <entry/FuzzTargets.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <string>

using namespace Varnel::Fuzz;

namespace
{
const juce::File fuzzFolder(VARNEL_FUZZ_FOLDER);

juce::Array<juce::File> inputsOf(const juce::String& kind, std::string_view target)
{
    const auto folder = fuzzFolder.getChildFile(kind).getChildFile(juce::String(target.data(), target.size()));
    auto files = folder.findChildFiles(juce::File::findFiles, false, "*");
    files.sort();
    return files;
}

std::string targetName(const testing::TestParamInfo<FuzzTarget>& info)
{
    return std::string(info.param.name);
}

class FuzzInputs : public testing::TestWithParam<FuzzTarget>
{
protected:
    void expectEveryRuleHolds(const juce::Array<juce::File>& inputs)
    {
        for (const auto& file : inputs)
        {
            SCOPED_TRACE(file.getFullPathName().toStdString());
            juce::MemoryBlock bytes;
            ASSERT_TRUE(file.loadFileAsData(bytes));
            const auto* data = static_cast<const std::uint8_t*>(bytes.getData());
            EXPECT_EQ(GetParam().check({ data, bytes.getSize() }), "");
        }
    }
};
} // namespace

TEST_P(FuzzInputs, RegressionInputsKeepEveryRule)
{
    expectEveryRuleHolds(inputsOf("regressions", GetParam().name));
}

TEST_P(FuzzInputs, SeedInputsKeepEveryRule)
{
    const auto seeds = inputsOf("corpus", GetParam().name);
    EXPECT_FALSE(seeds.isEmpty()) << "every target has seed inputs";
    expectEveryRuleHolds(seeds);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, FuzzInputs, testing::ValuesIn(fuzzTargets().begin(), fuzzTargets().end()), targetName);
