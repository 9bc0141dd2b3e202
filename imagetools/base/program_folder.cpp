/*
 * Finds the running program's folder by asking the installed provider or, without one, by reading
 * the /proc/self/exe link.
 */
#include "imagetools/base/program_folder.h"

#include "imagetools/base/zmrbhd_exception.h"

#include <filesystem>
#include <system_error>

namespace {
ProgramFolderProvider& Provider()
{
    // Built on first use, so a provider can be installed even during static initialisation.
    static ProgramFolderProvider provider;
    return provider;
}
}  // namespace

void SetProgramFolderProvider(ProgramFolderProvider provider)
{
    Provider() = std::move(provider);
}

std::string GetExeDirectory()
{
    if (Provider()) {
        std::string folder = Provider()();
        // Stops at one character, so the root folder "/" survives.
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        return folder;
    }
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        ThrowZmrbhd("%s", "***Error***\nCannot read the program path /proc/self/exe");
    std::string text = exe.string();
    const auto slash = text.find_last_of('/');
    if (slash == std::string::npos)
        return text;
    // "/tool" has its slash at 0, where substr would give an empty folder.
    return slash == 0 ? std::string("/") : text.substr(0, slash);
}
