/*
 * Chooses where the program writes its files: its own folder if that can be written, else a folder
 * of the user's, created on demand. The path is returned whether or not creating it succeeded.
 */
#include "burnhold/core/data_folder.h"

#include "imagetools/base/program_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

std::string UserDataFolder()
{
    // A relative value is passed over, since it would change meaning with the current folder.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/Burnhold";
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr && home[0] == '/' ? home : "";
    if (base.empty()) {
        if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
            base = entry->pw_dir;
    }
    return base + "/.local/share/Burnhold";
}

}  // namespace

ProgramDataFolder GetProgramDataFolder()
{
    const std::string exeFolder = GetExeDirectory();
    // Creating a file takes write and search permission on the folder. AT_EACCESS tests the
    // effective ids, which opening a file uses as well.
    if (faccessat(AT_FDCWD, exeFolder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return {exeFolder, false};
    const std::string folder = UserDataFolder();
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        // Missing parents get the default permissions; only the last folder is made with 0700.
        std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
        ::mkdir(folder.c_str(), 0700);
    }
    return {folder, true};
}
