#include "cli/Terminal.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace Varnel::Cli
{
namespace
{
// A console, not merely a character device: _isatty also holds for NUL and
// serial ports, where neither a question nor a redrawn bar belongs.
bool isConsole(DWORD standardHandle, DWORD& mode)
{
    const HANDLE handle = GetStdHandle(standardHandle);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}
} // namespace

bool standardInputIsTerminal()
{
    DWORD mode = 0;
    return isConsole(STD_INPUT_HANDLE, mode);
}

// The progress bar erases its line with a terminal escape sequence, which a
// console only follows with virtual terminal processing on; a console that
// refuses it gets no bar.
bool standardOutputIsTerminal()
{
    DWORD mode = 0;
    if (!isConsole(STD_OUTPUT_HANDLE, mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    return SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
} // namespace Varnel::Cli
