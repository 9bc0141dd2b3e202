/*
 * Packs one web folder into a reliable-data file. Run checks the argument count, ParseCommandLine
 * resolves both paths into a CommandLine, and a request with a single web-data entry goes to
 * RNDBuilder, whose result decides the exit status.
 */
#include "tools/sitepress/sitepress.h"

#include "imagetools/toolapi/rnd_file.h"
#include "tools/common/console.h"
#include "tools/common/rd_request.h"
#include "tools/vaultforge_linux/vaultforge.h"

#include <cstdio>
#include <memory>

namespace sitepress {

namespace {

constexpr const char* kUsage = "Usage:  Sitepress -s Source_Code_Path -w WebData_FileName\n";

}  // namespace

bool ParseCommandLine(int argc, const char* const* argv, CommandLine& commandLine)
{
    return console::ScanOptions(argc, argv, "sw", "", [&](char letter, const char* value) {
        return vaultforge::ResolvePath(value, letter == 's' ? commandLine.SourceFolder : commandLine.OutputPath);
    });
}

int Run(int argc, const char* const* argv)
{
    console::PrintBanner("\n\nSitepress Version: %s\n", vaultforge::kVersion, "Sitepress Release Date: %s\n\n",
                         vaultforge::kDate);
    std::printf("Function: Generate Web Data Bin File\n");
    std::printf("%s", kUsage);
    if (argc - 1 != 4) {
        std::printf("Invalid parameters input\n");
        std::printf("%s", kUsage);
        return 1;
    }
    CommandLine commandLine;
    // Four arguments do not prove that both options came: "-s a -s b" has four as well, so each
    // path is tested too.
    if (!ParseCommandLine(argc, argv, commandLine) || commandLine.SourceFolder.empty() ||
        commandLine.OutputPath.empty()) {
        std::printf("ParseCommandLine failed\n");
        return 1;
    }
    auto request = std::make_unique<RndRequest>();
    AddRequestFile(*request, rnd::kIdWebData, commandLine.SourceFolder);
    // The request is finished after its last entry and before the builder reads it.
    FinishRequest(*request);
    const bool built = RNDBuilder(*request, commandLine.OutputPath);
    std::printf("\n\n");
    std::printf(built ? "\nGenerate WebData file successfully....\n" : "Generate WebData file failed....\n");
    return built ? 0 : 1;
}

}  // namespace sitepress
