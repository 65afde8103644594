#pragma once

#include <string>

namespace Varnel::Fuzz
{
// Collects the first rule that an input broke. Later checks still run, so
// that every path the input reaches is exercised under the sanitizers.
class Rules
{
public:
    void expect(bool held, const char* rule)
    {
        if (!held && broken.empty())
            broken = rule;
    }

    std::string verdict() const { return broken; }

private:
    std::string broken;
};
} // namespace Varnel::Fuzz
