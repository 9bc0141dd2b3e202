#pragma once

// The eMMC configurations of a BLF: one image list per eMMC size.
// "Multiple eMMC Config Dialog" lists and changes them in place (Cancel
// puts back the list as it was when it opened); "eMMC Image Config Dialog"
// edits one size configuration (Cancel puts that one back).

#include "burnhold/editors/core/image_config_list.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

using EmmcLists = std::vector<std::unique_ptr<EmmcImageList>>;
EmmcLists CopyEmmcLists(const EmmcLists& lists);

class MutlipleEmmcCfgPresenter {
public:
    // "eMMC Size", "Image ID", "Image Name".
    using Row = std::array<std::string, 3>;
    struct State {
        std::vector<Row> rows;
        int selectedRow = -1;  // 1081
    };

    MutlipleEmmcCfgPresenter(EditorServices services, EmmcLists& lists, std::vector<std::string> choices);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }
    bool Modified() const { return m_modified; }

    void Init();
    void OnAdd();
    void OnEdit();
    void OnDelete();
    OkAnswer OnOk() { return OkAnswer::Accept; }
    void OnCancel();

private:
    void Refill();
    bool Selected() const
    {
        return m_state.selectedRow >= 0 && m_state.selectedRow < static_cast<int>(m_lists.size());
    }

    EditorServices m_services;
    EmmcLists& m_lists;
    std::vector<std::string> m_choices;
    EmmcLists m_backup;
    State m_state;
    bool m_modified = false;
};

class EmmcImgListPresenter {
public:
    static const std::vector<int>& SizesInGb();
    static constexpr const char* kNoSizeChosen = "Please choose eMMC Size!";

    struct State {
        std::string title;
        std::vector<int> offeredGb;  // 1075, as "%d GB"
        int sizeIndex = -1;          // -1 none
        std::vector<ImageConfigList::Row> rows;  // 1082
        int selectedRow = -1;
    };

    EmmcImgListPresenter(EditorServices services, EmmcImageList& entry, const EmmcLists& lists,
                         std::vector<std::string> choices);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    void OnAddImage();
    void OnEditImage();
    void OnDeleteImage();
    OkAnswer OnOk();
    void OnCancel();

private:
    void Refill() { m_state.rows = m_list.Rows(); }

    EditorServices m_services;
    EmmcImageList& m_entry;
    const EmmcLists& m_lists;
    std::vector<std::string> m_choices;
    EmmcImageList m_backup;
    ImageConfigList m_list;
    State m_state;
};
