#pragma once

// The image list of a BLF document without a window: one row per image
// of the working descriptor, per DTIM image of the image maps and per
// erase-only area, their twelve column texts and check-box icons, the
// click rules that switch images on and off, and the editing commands.
// The Qt view shows the rows and forwards presses and commands here.
//
// Entries: image rows point at the images of the frame's working
// descriptor (owned there); DTIM rows normally at the DTIM entries this
// model owns; erase-only rows at the erase-only entries this model owns,
// each knowing the BlfInfo area it shows. A row leaves the list before its
// entry is destroyed, so no row ever points at a freed entry.

#include "burnhold/core/blf_frame_state.h"
#include "burnhold/core/command_ids.h"
#include "burnhold/core/ports.h"

#include "imagetools/blf/blf_parser.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace imagelist {

inline constexpr int kColumnCount = 12;
enum Column {
    kState,
    kPartition,
    kTim,
    kImgId,
    kEraseSize,
    kFlashAddress,
    kLoadAddress,
    kHashAlgm,
    kSizeToHash,
    kImgType,
    kImgFilePath,
    kStatus,
};
enum class Align { Left, Centre };
struct ColumnSpec {
    const char* title;
    int width;
    Align align;
};
const std::array<ColumnSpec, kColumnCount>& Columns();

// Background of the list and of its texts (red 190, green 230, blue 241),
// as 0xRRGGBB.
inline constexpr uint32_t kListColour = 0xBEE6F1;
// The document tab's colour (red 197, green 212, blue 242).
inline constexpr uint32_t kTabColour = 0xC5D4F2;

inline constexpr const char* kNotExist = "Not exist";
inline constexpr const char* kDisable = "Disable";
inline constexpr const char* kReady = "Ready";

// The hit-test value of a press on a row's icon.
inline constexpr unsigned kHitOnIcon = 2;

// Display groupings of hexadecimal texts (the entries keep their texts).
// A: 10 or more characters show as the first 6, "_", the next 4.
std::string GroupRuleA(const std::string& text);
// B: 12 or more characters show as 1-4, "_", 5-8, "_", 9-12.
std::string GroupRuleB(const std::string& text);

}  // namespace imagelist

enum class RowKind { Image, Dtim, EraseOnly };

struct ImageListRow {
    RowKind kind = RowKind::Image;
    CImageDescription* entry = nullptr;
    // Erase-only rows: the BlfInfo area the row shows.
    EraseOnlyArea* area = nullptr;
    // 0 an empty check box, 1 a ticked one.
    int icon = 0;
    // Column texts; column 0 has none.
    std::array<std::string, imagelist::kColumnCount> text;
};

// Items of the list's context menu that are enabled.
struct ContextMenuState {
    bool checkAll = false;
    bool add = false;
    bool modify = false;
    bool remove = false;
    bool moveUp = false;
    bool moveDown = false;
    bool sort = false;
};

struct ImageListServices {
    bhctl::Prompter& prompter;
    DialogLauncher& dialogs;
    MainFrameHooks& mainFrame;
    // The document's modified mark (which also makes the download state 0).
    std::function<void()> markModified;
    // Something the BLF would be written with changed.
    std::function<void()> noteChanged;
};

class ImageListModel : public ImageListViewHooks {
public:
    ImageListModel(BlfFrameState& frame, ImageListServices services);
    ~ImageListModel() override;
    ImageListModel(const ImageListModel&) = delete;
    ImageListModel& operator=(const ImageListModel&) = delete;

    // Called after every change of rows, icons or texts.
    void SetListener(std::function<void()> listener) { m_listener = std::move(listener); }

    // ---- Building and display -------------------------------------------
    // Builds every row for a BLF just loaded into the frame.
    void LoadImageList(const std::string& blfPath);
    void RefreshDtimItems() override;
    // Replaces the erase-only rows after the erase-only dialog.
    void RebuildEraseOnlyRows();
    // False, after its message, when an image belongs to a DTIM no DTIM
    // entry stands for.
    bool CheckDtimTimIncluded();
    // Marks the document modified (the colours themselves are the view's).
    void ApplyListColours();
    int FindRowByImageType(const std::string& type) const;
    void SetRowIcon(int row, int icon);

    int RowCount() const { return static_cast<int>(m_rows.size()); }
    const ImageListRow& Row(int row) const { return m_rows.at(static_cast<size_t>(row)); }
    int EnabledCount() const { return m_enabledCount; }
    int ImageCount() const { return m_imageCount; }
    bool BlockAddressMode() const { return m_blockAddressMode; }
    BlfSettings& Settings() { return m_settings; }
    const std::string& BlfFolder() const { return m_blfFolder; }
    size_t DtimEntryCount() const { return m_dtimEntries.size(); }

    // ---- Presses ------------------------------------------------------------
    // The row (-1 none) and hit flags of the last left or right press.
    void SetHit(int row, unsigned flags);
    int HitRow() const { return m_hitRow; }
    unsigned HitFlags() const { return m_hitFlags; }

    // ---- Enabling and disabling ---------------------------------------------
    // A left press at the hit row: true when the press goes on to the list
    // (which then selects the row).
    bool OnLeftButtonDown();
    bool SetDtimMapEnable(const std::string& tag, bool enable);
    void EnableTimIncludedImages() override;
    bool SetImageEnableById(const std::string& id, bool enable);
    void CheckAllImages();
    void ApplyStatusMode(bool multipleDevices) override;

    // ---- Editing ------------------------------------------------------------
    ContextMenuState ContextMenu() const;
    // The command update of the list's commands (Add to Multiple
    // Configuration, Check All Images).
    CommandUi UpdateCommand(int id) const;
    // Runs a list command; false for an id that is not the list's. Modify
    // and Delete work on `selectedRow` (the first selected row, -1 none),
    // Move Down on `selectionMark`.
    bool RunCommand(int id, int selectedRow = -1, int selectionMark = -1);
    // A double click: Add on no row, Modify on the hit row.
    void OnDoubleClick(int selectedRow);

    void Add();
    void Modify(int selectedRow);
    void Delete(int selectedRow);
    void MoveUp();
    void MoveDown(int selectionMark);
    void SortByFlashAddress();
    void GeneralConfiguration();
    void TimHeaderConfiguration();
    void EraseOnlyConfiguration();
    void SkipBlockConfiguration();
    void MultipleConfiguration();

private:
    using Entries = std::vector<std::unique_ptr<CImageDescription>>;

    void Changed() const;
    void ClearRows();
    ImageListRow MakeEntryRow(CImageDescription& entry) const;
    void AppendEraseOnlyRows();
    void FillDtimEntry(CImageDescription& entry, const std::vector<std::string>& mapValues) const;
    void WriteDtimRow(ImageListRow& row) const;
    void RemoveRow(int row);
    void DestroyIfOwned(Entries& entries, CImageDescription* entry);
    bool IsRestrictedPlatform() const;
    int PartnerRow(int row) const;
    std::string DtimTag(int row) const;
    bool MissingFile(const std::string& path) const;
    void SetRowEnabled(ImageListRow& row, bool enable, bool count);
    // The steps of a click on a row's check box. The two switches return
    // false when the click ends with nothing changed; they leave the DTIM
    // tag of the image's TIM in `tag`.
    void ToggleEraseOnlyRow(ImageListRow& row);
    bool DisableClicked(int row, int partner, std::string& tag);
    bool EnableClicked(int row, int partner, std::string& tag);
    // The DTIM row and the Enable field of its map follow an image of a
    // DTIM; false when no map has the tag.
    bool LinkDtimRow(const CImageDescription& entry, const std::string& tag);
    void SetTimFlashEntryAddress(CImageDescription& image) const;
    void MoveRow(int from, int to);
    // One of the Part's refusals for DTIM and erase-only rows; true when
    // shown.
    bool RefuseKind(const ImageListRow& row, const char* dtimText, const char* eraseOnlyText);

    BlfFrameState& m_frame;
    ImageListServices m_services;
    std::function<void()> m_listener;
    std::vector<ImageListRow> m_rows;
    Entries m_dtimEntries;
    Entries m_eraseOnlyEntries;
    BlfSettings m_settings;
    std::string m_blfFolder;
    std::string m_timhHashAlgorithm;
    int m_hitRow = -1;
    unsigned m_hitFlags = 0;
    int m_enabledCount = 0;
    int m_imageCount = 0;
    bool m_blockAddressMode = false;
};
