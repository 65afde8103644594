/*
 * Reports through isatty whether standard input or standard output is attached to a terminal.
 */
#include "cli/Terminal.h"

#include <cstdio>

#include <unistd.h>

namespace Varnel::Cli
{
bool standardInputIsTerminal()
{
    return isatty(fileno(stdin)) != 0;
}

bool standardOutputIsTerminal()
{
    return isatty(fileno(stdout)) != 0;
}
} // namespace Varnel::Cli
