/*
 * Copies main's arguments unchanged and keeps argv-style pointers into those copies.
 */
#include "model/ProgramArguments.h"

namespace Varnel
{
ProgramArguments::ProgramArguments(int argc, char** argv)
    : texts(argv, argv + argc)
{
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
}
} // namespace Varnel
