#pragma once

// The upload areas of a BLF frame: "Upload Areas Configurations" lists
// them with the settings that apply to all (maximum upload size per
// transfer, reset after the upload and its delay, ObmNotBoot), saves them
// as an upload configuration file and loads them from one; "Upload Area
// Property" edits one area. Both work on the frame's data at once: closing
// the list without OK keeps what was already changed.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/blf/upload_cfg_parser.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The flash types of the Sub Type list, in order, with their boot flash
// signatures and type codes.
struct UploadFlashType {
    const char* name;
    uint32_t signature;
    uint8_t code;
};
const std::vector<UploadFlashType>& UploadFlashTypeTable();
// The code of a name (any case); 255 for a name the table lacks.
uint8_t UploadFlashTypeCode(const std::string& name);
// The name of a code; empty for 255 and codes the table lacks.
std::string UploadFlashTypeName(uint8_t code);

// The pieces an upload configuration reader cut areas into, joined back
// into their areas: a piece with the first-piece flag starts an area, each
// following one adds its length (40 bits, the carry in the high byte). A
// piece before any first one starts an area of its own.
std::vector<std::unique_ptr<UploadDataSpec>> JoinUploadPieces(const UploadAreaList& pieces);

class UploadPresenter {
public:
    static constexpr const char* kDelayTooLarge = "please reset ResetTimeDelay , it shouldn't larger than 255";
    static constexpr const char* kFileFilter = "Text Files (*.txt)";

    // "Index", "Type", "SubType", "Partition", "OffSet", "DataSize",
    // "WithSpareArea", "OutPut File".
    using Row = std::array<std::string, 8>;
    struct State {
        std::string areaCount;       // 1324
        std::string maxUploadSize;   // 1033
        bool reset = false;          // 1072
        std::string delay;           // 1034
        bool delayEnabled = false;   // 1073 and 1034
        bool obmNotBoot = false;     // 1074
        std::vector<Row> rows;       // 1325, one per area of the frame, in order
        int selectedRow = -1;
        bool editEnabled = false;    // 1326 and 1328
    };

    UploadPresenter(EditorServices services, BlfFrameState& frame);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }
    // The configuration file of the last Save or Load.
    const std::string& ConfigPath() const { return m_configPath; }

    void Init();
    void OnAdd();
    void OnEdit();
    void OnDelete();
    // 1033 was typed into.
    void OnMaxUploadSizeEdited();
    // 1072 was clicked (the state holds its new check).
    void OnResetClicked();
    void OnSave();
    void OnLoad();
    OkAnswer OnOk();

private:
    Row RowOf(size_t number, const UploadDataSpec& area, bool tenDigitLength) const;
    void FillArea(UploadDataSpec& area, const UploadAreaFields& fields) const;
    static Row RowOf(size_t number, const UploadAreaFields& fields);
    void Refresh();
    // The delay text as a number; nothing when it is beyond 0 to 255.
    std::optional<uint8_t> Delay() const;
    std::string ConfigText() const;

    EditorServices m_services;
    BlfFrameState& m_frame;
    bool m_fortyBit;
    std::string m_configPath;
    State m_state;
};

class EditUploadDataPresenter {
public:
    static constexpr const char* kBrowseFilter = "Bin Files (*.bin)";

    struct State {
        int typeIndex = 0;         // 1329: 0 Flash, 1 DDR
        int subTypeIndex = -1;     // 1330, always disabled
        std::string offset;        // 1331
        std::string dataSize;      // 1332
        std::string partition;     // 1333
        std::string outputFile;    // 1334
        bool spare = false;        // 1032
        bool spareEnabled = true;  // 1032 and 1333
    };
    static const std::vector<std::string>& TypeEntries();

    EditUploadDataPresenter(EditorServices services, const BlfFrameState& frame, UploadAreaFields& fields);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    void OnTypeChosen(int index);
    // 1032 was clicked (the state holds its new check).
    void OnSpareClicked();
    void OnBrowse();
    OkAnswer OnOk();

private:
    OkAnswer Refuse(const char* text);
    std::string SubTypeText() const;

    EditorServices m_services;
    const BlfFrameState& m_frame;
    UploadAreaFields& m_fields;
    State m_state;
};
