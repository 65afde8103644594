#include "model/ProgramArguments.h"

#include <windows.h>

#include <shellapi.h>

#include <memory>

namespace Varnel
{
namespace
{
std::string utf8Of(const wchar_t* wide)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string text(static_cast<std::size_t>(size - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    return text;
}

struct LocalMemory
{
    void operator()(wchar_t** memory) const { LocalFree(memory); }
};
} // namespace

ProgramArguments::ProgramArguments(int argc, char** argv)
{
    int wideCount = 0;
    const std::unique_ptr<wchar_t*, LocalMemory> wide(CommandLineToArgvW(GetCommandLineW(), &wideCount));
    // Main's own arguments when the Unicode ones cannot be had or do not
    // match them (a program started with a command line of its own making).
    if (wide != nullptr && wideCount == argc)
        for (int index = 0; index < wideCount; ++index)
            texts.push_back(utf8Of(wide.get()[index]));
    else
        texts.assign(argv, argv + argc);
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
}
} // namespace Varnel
