/*
 * Sets up on-disk boards for tests and renders image lists as text that can be compared. Copying a
 * board first points the library at one program folder shared by the whole process, then fills the
 * caller's temp folder with a BLF and its images. The example board is copied as it stands, while
 * other boards get their path markers rewritten and their images generated.
 */
#include "burnhold/support/boards.h"

#include "burnhold/core/image_list_model.h"
#include "imagetools/base/program_folder.h"
#include "support/blf_dump.h"

#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace bhtest {

const std::string& UseProgramFolder()
{
    // The folder must be initialised before the copy below uses it. Both statics run once per
    // process; a second copy would throw, because copy_file refuses an existing target by default.
    static const it::TempDir folder;
    static const bool prepared = [] {
        // The platform-1 board names its flash configuration by file name:
        // the library looks for it in the program folder.
        fs::copy_file(DataPath("platform1_flash.cfg"), folder / "platform1_flash.cfg");
        return true;
    }();
    (void)prepared;
    const std::string path = folder.path();
    // Runs on every call, so a provider set by another test in between is replaced. The lambda
    // holds its own copy of the path.
    SetProgramFolderProvider([path] { return path; });
    return folder.path();
}

std::string DataPath(const std::string& name)
{
    return std::string(IT_TEST_DATA) + "/burnhold/" + name;
}

std::string CopyBoard(const it::TempDir& dir, const std::string& board, bool allImages)
{
    UseProgramFolder();
    if (board == "example") {
        // Two steps up from the data folder reach the root: <root>/tests/data gives
        // <root>/examples/board_trusted.
        const fs::path example = fs::path(IT_TEST_DATA).parent_path().parent_path() / "examples/board_trusted";
        for (const char* name : {"board.blf", "obm.bin", "images/uboot.bin"}) {
            fs::create_directories((fs::path(dir.path()) / name).parent_path());
            fs::copy_file(example / name, dir / name);
        }
        return dir / "board.blf";
    }
    // A board in the burnhold data folder wins over one of the same name in blf.
    const std::string source =
        fs::exists(DataPath(board)) ? DataPath(board) : std::string(IT_TEST_DATA) + "/blf/" + board;
    // Image paths of an old-format BLF are written absolute ("@DIR@" in
    // the fixture): the library resolves relative ones against the
    // converted copy in its own work folder.
    std::string text = it::ReadText(source);
    // Each search restarts at the beginning, so the loop ends only because the folder's path does
    // not itself contain the marker. The 5 is the marker's length.
    for (size_t at; (at = text.find("@DIR@")) != std::string::npos;)
        text.replace(at, 5, dir.path());
    it::WriteText(dir / board, text);
    fs::create_directories(dir / "images");
    it::WriteFile(dir / "obm.bin", it::RandomBytes(3000, 1));
    it::WriteFile(dir / "images/uboot.bin", it::RandomBytes(5003, 2));
    if (allImages) {
        it::WriteFile(dir / "images/kernel.bin", it::RandomBytes(4096, 3));
        it::WriteFile(dir / "images/rd.bin", it::RandomBytes(512, 4));
    }
    return dir / board;
}

std::string RowDump(const ImageListModel& list, const std::string& dir)
{
    std::ostringstream out;
    for (int r = 0; r < list.RowCount(); ++r) {
        const ImageListRow& row = list.Row(r);
        out << (row.kind == RowKind::Image ? "image" : row.kind == RowKind::Dtim ? "dtim" : "erase") << " "
            << row.icon;
        // Starts at 1 because the icon, written above, stands in for column 0.
        for (int column = 1; column < imagelist::kColumnCount; ++column)
            out << " | " << row.text[static_cast<size_t>(column)];
        out << "\n";
    }
    return it::blfdump::Relative(out.str(), dir);
}

}  // namespace bhtest
