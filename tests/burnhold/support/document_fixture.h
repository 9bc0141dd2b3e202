// A BLF document opened from a fixture board with scripted ports and a
// main frame of plain fields, for the tests of the document, its image
// list and the editor dialogs that work on its frame.
#pragma once

#include "burnhold/core/blf_document_state.h"
#include "burnhold/support/boards.h"
#include "burnhold/support/scripted_ports.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/toolapi/blf_info_entries.h"
#include "support/blf_dump.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace bhtest {

class DocumentFixture : public ::testing::Test {
protected:
    // Copies `board` (see CopyBoard) and opens it.
    void Open(const std::string& board, bool allImages = false)
    {
        blf = CopyBoard(dir, board, allImages);
        OpenPath(blf);
    }
    void OpenPath(const std::string& path)
    {
        doc = std::make_unique<BlfDocumentState>(
            BlfDocumentServices{prompter, files, dialogs, main, [this](const std::string& line) { log.push_back(line); }});
        doc->OnOpenDocument(path);
    }
    BlfFrameState& Frame() { return doc->Frame(); }
    ImageListModel& List() { return doc->ImageList(); }
    std::string Rows() { return RowDump(List(), dir.path()); }
    // The BLF read back by the tool interface, as a canonical dump.
    std::string ReadBack(const std::string& path)
    {
        BlfInfo info;
        EXPECT_TRUE(GetBlfInfo(path.c_str(), &info)) << path;
        return it::blfdump::DumpBlfInfo(info, dir.path());
    }
    // The row of the image with this id (-1 none).
    int RowOf(const std::string& id)
    {
        for (int r = 0; r < List().RowCount(); ++r)
            if (List().Row(r).entry->GetImageId() == id)
                return r;
        return -1;
    }
    // A left press on the icon of `row`.
    bool ClickIcon(int row)
    {
        List().SetHit(row, imagelist::kHitOnIcon);
        return List().OnLeftButtonDown();
    }

    it::TempDir dir;
    ScriptedPrompter prompter;
    ScriptedFileChooser files;
    ScriptedDialogLauncher dialogs;
    FakeMainFrame main;
    std::vector<std::string> log;
    std::string blf;
    std::unique_ptr<BlfDocumentState> doc;
};

// An image list over a frame built by hand (no BLF file): images with just
// the fields a rule looks at, files that exist or not, any platform type.
class ListFixture : public ::testing::Test {
protected:
    // An image of the working descriptor; its file exists when `exists`.
    CImageDescription& AddImage(const std::string& id, uint32_t timIncluded, uint32_t partition,
                                const std::string& flash, bool enable, bool exists = true)
    {
        auto image = std::make_unique<CImageDescription>();
        image->SetImageIdTag(CTimLib::TagToHex(id));
        image->SetTimIncluded(timIncluded);
        image->SetPartitionNumber(partition);
        image->SetFlashEntryAddress(flash);
        image->SetImageEnable(enable);
        image->SetImageFileType("RAW");
        image->SetEraseSizeText("0x20000");
        image->SetImageFilePath(dir / (id + ".bin"));
        if (exists)
            it::WriteText(dir / (id + ".bin"), id);
        CImageDescription& added = *image;
        frame.timDescriptor.GetImageList().push_back(std::move(image));
        return added;
    }
    // Builds the rows as loading a BLF of this platform and version does.
    void Build(int platformType, const std::string& version = "V3.0.0")
    {
        frame.blfInfo.PlatformType = static_cast<int16_t>(platformType);
        frame.blfInfo.Blf_Version_Number = version;
        list = std::make_unique<ImageListModel>(
            frame, ImageListServices{prompter, dialogs, main, [this] { ++marks; }, [this] { ++changes; }});
        list->LoadImageList(dir / "board.blf");
        marks = 0;
        changes = 0;
    }
    int RowOf(const std::string& id) const
    {
        for (int r = 0; r < list->RowCount(); ++r)
            if (list->Row(r).entry->GetImageId() == id)
                return r;
        return -1;
    }
    const ImageListRow& RowFor(const std::string& id) const { return list->Row(RowOf(id)); }
    bool ClickIcon(int row)
    {
        list->SetHit(row, imagelist::kHitOnIcon);
        return list->OnLeftButtonDown();
    }
    // The image ids of the working descriptor in order.
    std::vector<std::string> DescriptorIds() const
    {
        std::vector<std::string> ids;
        for (const auto& image : frame.timDescriptor.GetImageList())
            ids.push_back(image->GetImageId());
        return ids;
    }
    std::vector<std::string> RowIds() const
    {
        std::vector<std::string> ids;
        for (int r = 0; r < list->RowCount(); ++r)
            ids.push_back(list->Row(r).entry->GetImageId());
        return ids;
    }

    it::TempDir dir;
    BlfFrameState frame;
    ScriptedPrompter prompter;
    ScriptedDialogLauncher dialogs;
    FakeMainFrame main;
    int marks = 0;
    int changes = 0;
    std::unique_ptr<ImageListModel> list;
};

}  // namespace bhtest
