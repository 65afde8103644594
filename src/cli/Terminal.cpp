#include "cli/Terminal.h"

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define VARNEL_ISATTY _isatty
#define VARNEL_FILENO _fileno
#else
#include <unistd.h>
#define VARNEL_ISATTY isatty
#define VARNEL_FILENO fileno
#endif

namespace Varnel::Cli
{
bool standardInputIsTerminal()
{
    return VARNEL_ISATTY(VARNEL_FILENO(stdin)) != 0;
}

bool standardOutputIsTerminal()
{
    return VARNEL_ISATTY(VARNEL_FILENO(stdout)) != 0;
}
} // namespace Varnel::Cli
