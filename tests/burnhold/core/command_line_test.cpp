/*
 * Runs a table of argument lists through the parser and compares the chosen action and the exact
 * error text, which is empty unless the arguments are refused.
 */
#include "burnhold/core/command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLine, OneBlfAtMostAndNoUnknownOptions)
{
    using commandline::Action;
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::string error;
    };
    // A lone dash is not taken for an option, and help is found even behind a file name.
    const Case cases[] = {
        {{}, Action::Run, ""},
        {{"board.blf"}, Action::Run, ""},
        {{"-"}, Action::Run, ""},
        {{"--help"}, Action::Help, ""},
        {{"board.blf", "-h"}, Action::Help, ""},
        {{"--verbose"}, Action::Refuse, "burnhold: unknown option --verbose"},
        {{"board.blf", "-x"}, Action::Refuse, "burnhold: unknown option -x"},
        {{"a.blf", "b.blf"}, Action::Refuse, "burnhold: one BLF file at most"},
    };
    for (const Case& c : cases) {
        const commandline::Parsed parsed = commandline::Parse(c.arguments);
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.error, c.error);
    }
    EXPECT_STREQ(commandline::kUsage, "Usage: burnhold [BLF file]");
}

}  // namespace
