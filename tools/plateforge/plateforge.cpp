/*
 * Turns a BLF into an FBF folder through the library's DoPlateforge. Run selects the name tables,
 * checks the argument count, has ParseCommandLine fill the two path members, checks and makes the
 * folder, then calls the library through m_api. A failed step ends the run with status 1, so later
 * steps can count on the earlier ones.
 */
#include "tools/plateforge/plateforge.h"

#include <cstdio>

#include "imagetools/base/definition_tables.h"
#include "imagetools/base/file_utils.h"
#include "imagetools/base/log.h"
#include "imagetools/base/path_utils.h"
#include "imagetools/base/program_folder.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/toolapi/blf_info_entries.h"
#include "imagetools/toolapi/tim_fbf_entries.h"
#include "tools/common/console.h"

namespace {

constexpr const char* kVersion = "4.9.0.1";
constexpr const char* kDate = "2019-4-30";

}  // namespace

PlateforgeApi PlateforgeApi::Default()
{
    PlateforgeApi api;
    // The leading :: picks the free function; without it the name would find this struct's own
    // member.
    api.DoPlateforge = [](const char* blf, const char* folder) { return ::DoPlateforge(blf, folder); };
    return api;
}

void CPlateforge::PrintUsage()
{
    std::printf("Invalid parameters input\n");
    std::printf("Function:  Make FBF File\n");
    std::printf("Usage:  Plateforge.exe -r blf_file_name -f fbf_folder_path\n");
}

bool CPlateforge::ParseCommandLine(int argc, const char* const* argv)
{
    const bool scanned = console::ScanOptions(argc, argv, "rf", "", [this](char letter, const char* value) {
        (letter == 'r' ? m_blfPath : m_fbfFolder) = value;
        return true;
    });
    if (!scanned)
        return false;
    try {
        const std::string folder = GetExeDirectory();
        // An empty path stays empty rather than being joined to the program folder; Run tests the
        // folder for that.
        if (!m_blfPath.empty())
            m_blfPath = CombinePath(folder, m_blfPath);
        if (!m_fbfFolder.empty())
            m_fbfFolder = CombinePath(folder, m_fbfFolder);
    } catch (const CZMRBHDexception& e) {
        PrintErrorLog("%s\n", e.GetMessage().c_str());
        return false;
    }
    return true;
}

int CPlateforge::Run(int argc, const char* const* argv)
{
    // This program speaks the 4.9.0.1 library's platform and flash types.
    SelectDefinitionTables(DefinitionTableSet::Legacy4901);
    console::PrintBanner("\n\nPlateforge Version: %s\n", kVersion, "Plateforge Date: %s\n\n", kDate);
    // Two options with a separate value each: "-r a.blf -f out" gives argc 5, and 5 - 1 = 4
    // passes.
    if (argc - 1 != 4) {
        PrintUsage();
        return 1;
    }
    if (!ParseCommandLine(argc, argv)) {
        std::printf("ParseCommandLine failed\n");
        return 1;
    }
    // The check comes before CreateFolder, so that a refused folder is not made.
    if (!m_fbfFolder.empty()) {
        // The folder is replaced by the run: it may neither be nor hold a
        // file the run reads, nor be a file.
        if (!CheckBlfRunOutput(m_blfPath.c_str(), m_fbfFolder, OutputKind::Folder)) {
            PrintErrorLog("Plateforge failed....\n");
            return 1;
        }
        // Every missing level is made; a folder that cannot be made shows
        // in DoPlateforge's failure.
        CreateFolder(m_fbfFolder);
    }
    std::fflush(stdout);
    if (!m_api.DoPlateforge(m_blfPath.c_str(), m_fbfFolder.c_str())) {
        PrintErrorLog("Plateforge failed....\n");
        return 1;
    }
    PrintLog("\n\n\nDoPlateforge successfully....\n");
    return 0;
}
