#pragma once

namespace Varnel::Cli
{
// Whether the standard streams are attached to a terminal: a question is
// only asked on one, and the progress bar is only drawn on one.
bool standardInputIsTerminal();
bool standardOutputIsTerminal();
} // namespace Varnel::Cli
