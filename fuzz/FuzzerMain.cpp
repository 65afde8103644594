// libFuzzer's entry for one target, chosen at build time by its name.
#include "entry/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>

#ifndef VARNEL_FUZZ_TARGET
#error "VARNEL_FUZZ_TARGET names the target this fuzzer runs"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto* const target = Varnel::Fuzz::findFuzzTarget(VARNEL_FUZZ_TARGET);
    if (target == nullptr)
    {
        std::fprintf(stderr, "no fuzz target named %s\n", VARNEL_FUZZ_TARGET);
        std::abort();
    }

    // An input that breaks a rule is a finding like a crash: libFuzzer keeps
    // it when the process aborts.
    const auto brokenRule = target->check({ data, size });
    if (!brokenRule.empty())
    {
        std::fprintf(stderr, "%s: broken rule: %s\n", VARNEL_FUZZ_TARGET, brokenRule.c_str());
        std::abort();
    }
    return 0;
}
