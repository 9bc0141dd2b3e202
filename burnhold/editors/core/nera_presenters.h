#pragma once

// The customised-information package of the classic reserved data: a
// count word and up to 32 (id, value) pairs. The package dialog lists the
// pairs of its own copy of a package and writes them back as the
// package's words on OK; the field dialog edits one pair with its two
// comments.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/erd/reserved_package_data.h"

#include <array>
#include <string>
#include <vector>

inline constexpr const char* kNeraPackageName = "NERA_CUMIZED_INFO_TRANSFER_TOAP_ID";
inline constexpr const char* kNeraCountName = "Number_cfg_ID_Value_Pairs_below";
// The package always has room for this many pairs; the count word says so.
inline constexpr size_t kNeraPairs = 32;
inline constexpr const char* kNeraFull = "A customised-information package holds at most 32 ID and value pairs.";
inline constexpr const char* kNeraNameTooLong = "Enter no more than 4 characters.";

class NeraPackagePresenter {
public:
    // "Index", "ID Name", "Value", "ID Comment", "Value Comment".
    using Row = std::array<std::string, 5>;
    struct State {
        std::vector<Row> rows;  // 1093
        int selectedRow = -1;   // the first selected row
    };

    // The dialog works on its own copy of `package`.
    NeraPackagePresenter(EditorServices services, const CReservedPackageData& package);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }
    // The package rebuilt by OK, for the opener to take.
    const CReservedPackageData& Package() const { return m_package; }

    void Init();
    void OnInsert();
    void OnEdit();
    void OnDelete();
    OkAnswer OnOk();

    // Writes `rows` into `package` as its words and pairs.
    static void StoreRows(const std::vector<Row>& rows, CReservedPackageData& package);

private:
    EditorServices m_services;
    CReservedPackageData m_package;
    State m_state;
};

class NeraFieldPresenter {
public:
    using State = NeraFieldTexts;

    // `texts` are the opener's, written by OK only.
    explicit NeraFieldPresenter(EditorServices services, NeraFieldTexts& texts);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init() { m_state = m_texts; }
    OkAnswer OnOk();

private:
    EditorServices m_services;
    NeraFieldTexts& m_texts;
    State m_state;
};
