/*
 * Sorts the arguments into help, refusal or run, in that order, so a help flag wins even beside an
 * unknown option or a second file.
 */
#include "burnhold/core/command_line.h"

namespace commandline {

bool AsksForHelp(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments)
        if (argument == "--help" || argument == "-h")
            return true;
    return false;
}

Parsed Parse(const std::vector<std::string>& arguments)
{
    if (AsksForHelp(arguments))
        return {Action::Help, {}};
    // A lone "-" is not taken as an option and counts as a file name.
    for (const std::string& argument : arguments)
        if (argument.size() > 1 && argument[0] == '-')
            return {Action::Refuse, "burnhold: unknown option " + argument};
    if (arguments.size() > 1)
        return {Action::Refuse, "burnhold: one BLF file at most"};
    return {Action::Run, {}};
}

}  // namespace commandline
