/*
 * Packs a source file or folder into one reliable-data file. Run checks the argument count, lets
 * ParseCommandLine fill the two paths, builds a request with a single APN entry, sets the size
 * limit and calls RNDBuilder. The exit status is 0 only when the build succeeds.
 */
#include "tools/linkweave/linkweave.h"

#include "imagetools/toolapi/rnd_file.h"
#include "tools/common/console.h"
#include "tools/common/rd_request.h"
#include "tools/vaultforge_linux/vaultforge.h"

#include <cstdio>
#include <memory>

namespace linkweave {

bool ParseCommandLine(int argc, const char* const* argv, CommandLine& commandLine)
{
    // Only i and o are offered to the scanner, so a letter other than i means the output path.
    return console::ScanOptions(argc, argv, "io", "", [&](char letter, const char* value) {
        (letter == 'i' ? commandLine.SourcePath : commandLine.OutputPath) = value;
        return true;
    });
}

int Run(int argc, const char* const* argv)
{
    console::PrintBanner("\n\nLinkweave Version: %s\n", vaultforge::kVersion, "Linkweave Release Date: %s\n\n",
                         vaultforge::kDate);
    // Both options are required, each with its value as a separate argument: "-i data -o apn.bin"
    // makes four.
    if (argc - 1 != 4) {
        std::printf("Invalid parameters input\n");
        std::printf("Function: Generate AdditionalApn Bin File\n");
        std::printf("Usage:  Linkweave -i SourceCodePath(absolute path) -o AdditionalApnName\n");
        return 1;
    }
    CommandLine commandLine;
    if (!ParseCommandLine(argc, argv, commandLine)) {
        std::printf("ParseCommandLine failed\n");
        return 1;
    }
    auto request = std::make_unique<RndRequest>();
    AddRequestFile(*request, rnd::kIdApn, commandLine.SourcePath);
    FinishRequest(*request);
    SetRndSizeLimit(vaultforge::kHeronSizeLimit);
    const bool built = RNDBuilder(*request, commandLine.OutputPath);
    std::printf("\n");
    std::printf(built ? "\nGenerate AdditionalApn file successfully....\n" : "Generate AdditionalApn file failed....\n");
    return built ? 0 : 1;
}

}  // namespace linkweave
