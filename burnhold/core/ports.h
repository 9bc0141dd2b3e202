#pragma once

// The doors through which Burnhold's decisions reach the user: message
// boxes and file choice (the controls' own, burnhold/controls/core/ports.h,
// with the BLF Save As), documents and the BLF editor dialogs. The program
// gives Qt forms of them; tests give scripted ones, so no decision ever
// blocks on a window nobody answers.

#include "burnhold/controls/core/ports.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class CImageDescription;
struct BlfSettings;
struct EmmcImageList;
struct NandImageList;
struct BlfFrameState;  // the BLF frame's shared fields (BLF document)

// The BLF Save As with its line-break choice, beside the controls' file
// dialogs.
class BlfFileChooser : public bhctl::FileChooser {
public:
    // The chosen path and the text of the line-break entry last chosen
    // (empty when untouched).
    struct BlfSaveChoice {
        std::string path;
        std::string lineBreakText;
    };
    virtual std::optional<BlfSaveChoice> ChooseBlfSaveAs(const std::string& initial) = 0;
};

// The Save As choice names Unix line breaks when its text holds "UNIX".
inline bool IsUnixLineBreakChoice(const std::string& text)
{
    return text.find("UNIX") != std::string::npos;
}

// The documents Burnhold keeps: the download-status document and at most
// one BLF document. The application opens and closes them through this.
class DocumentTemplates {
public:
    virtual ~DocumentTemplates() = default;
    // Before the open BLF document is closed to make room for another:
    // when it changed since it was loaded, the user is asked whether to
    // save it (it is saved without asking under Auto Save Blf). False when
    // the user cancelled or the save failed: nothing may be closed then.
    virtual bool QueryCloseBlf() = 0;
    // Closes every document without asking to save.
    virtual void CloseAllDocuments() = 0;
    virtual bool OpenDownloadStatus() = 0;
    virtual bool OpenBlf(const std::string& path) = 0;
};

enum class DialogResult { Ok, Cancel };

// One typed call per BLF editor dialog. Each runs the dialog modally and
// returns how it was closed; the arguments are what the dialog edits.
class DialogLauncher {
public:
    virtual ~DialogLauncher() = default;
    // "Image Property": edits one image; after OK also the "Image Size to
    // Hash" text.
    virtual DialogResult EditImage(const std::string& title, BlfFrameState& frame, CImageDescription& image,
                                   std::string& imageSizeToHash) = 0;
    // General flash configuration; mode 0 NAND, 1 eMMC, 2 SPI-NOR.
    virtual DialogResult GeneralConfig(int mode, int platformType, bool anyNandConfig,
                                       BlfSettings& settings) = 0;
    virtual DialogResult TimHeader(BlfFrameState& frame) = 0;
    virtual DialogResult EraseOnly(BlfFrameState& frame) = 0;
    virtual DialogResult SkipBlock(BlfFrameState& frame) = 0;
    // The BlfInfo's configuration lists, rewritten in place after OK; the
    // candidates are the image ids that may be assigned.
    virtual DialogResult MultiNandConfig(std::vector<std::unique_ptr<NandImageList>>& lists,
                                         const std::vector<std::string>& candidateIds) = 0;
    virtual DialogResult MultiEmmcConfig(std::vector<std::unique_ptr<EmmcImageList>>& lists,
                                         const std::vector<std::string>& candidateIds) = 0;
    virtual DialogResult Upload(BlfFrameState& frame) = 0;
    virtual DialogResult JtagEnabled(BlfFrameState& frame, std::string& jtagKeyFilePath) = 0;
};

// Until the editor dialogs exist every one of them closes as cancelled, so
// nothing a caller holds is changed.
class CancellingDialogLauncher : public DialogLauncher {
public:
    DialogResult EditImage(const std::string&, BlfFrameState&, CImageDescription&, std::string&) override
    {
        return DialogResult::Cancel;
    }
    DialogResult GeneralConfig(int, int, bool, BlfSettings&) override { return DialogResult::Cancel; }
    DialogResult TimHeader(BlfFrameState&) override { return DialogResult::Cancel; }
    DialogResult EraseOnly(BlfFrameState&) override { return DialogResult::Cancel; }
    DialogResult SkipBlock(BlfFrameState&) override { return DialogResult::Cancel; }
    DialogResult MultiNandConfig(std::vector<std::unique_ptr<NandImageList>>&,
                                 const std::vector<std::string>&) override
    {
        return DialogResult::Cancel;
    }
    DialogResult MultiEmmcConfig(std::vector<std::unique_ptr<EmmcImageList>>&,
                                 const std::vector<std::string>&) override
    {
        return DialogResult::Cancel;
    }
    DialogResult Upload(BlfFrameState&) override { return DialogResult::Cancel; }
    DialogResult JtagEnabled(BlfFrameState&, std::string&) override { return DialogResult::Cancel; }
};
