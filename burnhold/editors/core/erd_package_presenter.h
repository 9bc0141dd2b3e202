#pragma once

// "Extended Reserved Data Package": creates or edits one entry of the
// extended reserved data, a core register list of the working container or
// a package, and in a nested instance the child of a set package (a GPIO, a
// transfer, the data words of a USB vendor request).
//
// Core lists are edited in the opener's working copy, which its Cancel
// drops; field values of an existing package are written into it as each
// field dialog ends with OK, so this dialog's Cancel keeps them. A package
// created here sits in the slot: the opener takes it after OK, Cancel
// releases it. The packages with dialogs of their own (consumer id,
// initialisation packages, image maps) open that dialog as soon as they are
// chosen, and this dialog ends with its result.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/erd/extended_reserved_data.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

class CTimDescriptor;

class ExtPackagePresenter {
public:
    // The core register lists, in the order of the package list.
    enum class Core {
        ClockEnable,
        DdrGeometry,
        DdrTiming,
        DdrCustom,
        Tddr,
        Frequency,
        Voltages,
        MemoryControl,
        TrustZone,
        TrustZoneRegid,
        OpDiv,
        OpMode,
    };
    // One entry of the package list: its text, and the core list or
    // package section it stands for.
    struct Entry {
        std::string text;
        std::optional<Core> core;
        std::vector<std::string> fieldNames;
    };

    using FieldRow = std::array<std::string, 2>;   // "Field Name", "Value"
    using NestedRow = std::array<std::string, 3>;  // "Package ID", "#Fields", "Field(s) : Value(s)"
    struct State {
        std::vector<std::string> entries;  // 1186
        int entry = -1;
        bool entryEnabled = true;
        std::vector<FieldRow> fields;  // 1207
        int fieldRow = -1;
        std::vector<NestedRow> nested;  // 1208
        int nestedRow = -1;
        bool insertField = false;  // 1209
        bool editField = false;    // 1210
        bool moveField = false;    // 1211, 1212
        bool deleteField = false;  // 1213
        bool nestedEnabled = false;  // 1208
        bool addPackage = false;     // 1173
        bool editPackage = false;    // 1174
        bool deletePackage = false;  // 1175
        bool changed = false;        // the "*" of the title
        // Set when the dialog is to end at once with this result (a package
        // with a dialog of its own was chosen).
        std::optional<DialogResult> endWith;
    };

    // The arguments of ChildDialogLauncher::ExtReservedDataPackage. `name`
    // may carry an entry's tag ("DDR_Custom (TDDR)") to name that entry
    // where two share a section name.
    ExtPackagePresenter(EditorServices services, const CTimDescriptor& descriptor, const std::string& name,
                        CExtendedReservedData& working, bool locked, const std::string& processorType,
                        ErdSlot& slot, CErdBase* parent);

    // The entries a top-level dialog offers for a processor type.
    static std::vector<Entry> TopLevelEntries(const CExtendedReservedData& working, const std::string& processorType);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    void OnEntryChosen(int entry);
    void OnInsertField();
    void OnEditField();
    void OnMoveUp();
    void OnMoveDown();
    void OnDeleteField();
    void OnAddPackage();
    void OnEditPackage();
    void OnDeletePackage();
    OkAnswer OnOk() { return OkAnswer::Accept; }
    // Cancel releases a package created here.
    void OnCancel() { m_slot.created.reset(); }

private:
    struct CoreInfo;
    static const std::vector<CoreInfo>& Cores();
    // The record list and register names an entry edits.
    CoreList& Records(Core core);
    RegisterNames& Names(Core core);

    void Refresh();
    void ShowCore(Core core);
    void ShowFields(const CErdBase& package);
    void ShowDataWords();
    void ShowNested(CErdBase& package);
    void SyncCount(CErdBase& set);
    void UpdateControls();
    std::optional<Core> CoreOfName() const;
    int EntryBeginningWith(const std::string& text) const;
    CErdBase* Current() const { return m_slot.Get(); }
    bool UsbParent() const;
    // The records the field dialog edits, and applying them after its OK.
    std::vector<CoreRecord> WorkingRecords();
    void ApplyRecords(const std::vector<CoreRecord>& records);
    void OpenFieldDialog(bool insert);
    CErdBase* NestedChild(int row) const;

    EditorServices m_services;
    const CTimDescriptor& m_descriptor;
    CExtendedReservedData& m_working;
    std::string m_processorType;
    ErdSlot& m_slot;
    CErdBase* m_parent;
    bool m_locked;
    std::string m_name;          // the current section name
    std::optional<Core> m_core;  // the core list in work
    std::vector<Entry> m_entries;
    State m_state;
};
