#pragma once

#include <string>
#include <vector>

namespace Varnel
{
// A command-line program's arguments as UTF-8, whole. On Windows main's
// argv holds them in the ANSI code page, which cannot hold every name (a
// file in a folder "Łódź" arrives mangled and is then not found); there
// they are read from the system's Unicode command line instead. Elsewhere
// they are main's own.
class ProgramArguments
{
public:
    ProgramArguments(int argc, char** argv);
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    int count() const { return static_cast<int>(texts.size()); }
    // As main's argv: count() texts and a null pointer; valid while this lives.
    char** values() { return pointers.data(); }

private:
    std::vector<std::string> texts;
    std::vector<char*> pointers;
};
} // namespace Varnel
