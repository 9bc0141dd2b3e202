#pragma once

// "Image Property": one image of the BLF's image list added or changed.
// The presenter edits a working copy of the image that the opener copies
// back after OK; everything it writes goes through the image's setters.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/base/image_description.h"

#include <cstdint>
#include <string>
#include <vector>

class EditFilePresenter {
public:
    // One entry of the "TIMIncluded:" list.
    struct TimIncludedEntry {
        std::string text;
        uint32_t value;
    };
    static const std::vector<std::string>& ImageIdEntries();
    static const std::vector<std::string>& ImageTypeEntries();
    static const std::vector<std::string>& HashEntries();
    static const std::vector<TimIncludedEntry>& TimIncludedEntries();
    // The position of the entry whose value is `value`; -1 for none.
    static int TimIncludedPosition(uint32_t value);

    static constexpr const char* kBrowseFilter = "Binary (*.bin);;All Files (*.*)";

    // The controls' values.
    struct State {
        std::string title;          // empty: the dialog's own caption
        std::string path;           // 1049
        std::string imageId;        // 1047 (its text; an entry or typed)
        std::string hashSize;       // 1039
        std::string imageType;      // 1200 (always one of its entries)
        std::string flashEntry;     // 1048
        std::string loadAddress;    // 1038
        std::string partition;      // 1040, decimal
        std::string eraseSize;      // 1031
        std::string hashAlgorithm;  // 1323
        uint32_t timIncluded = 0;   // 1324: the value of the entry chosen
        bool trustedMode = false;   // 1032
        bool hashEnabled = false;   // 1323 and 1039
    };

    // `image` is the working copy; `trustedBlf` the BLF's Trusted value.
    EditFilePresenter(EditorServices services, const BlfInfo& info, bool trustedBlf, std::string title,
                      CImageDescription& image);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    // The "Trusted Mode" box was clicked (the state holds its new check).
    void OnTrustedModeClicked();
    // An entry of the "TIMIncluded:" list was chosen.
    void OnTimIncludedChosen(int position);
    void OnBrowse();
    OkAnswer OnOk();

private:
    void LoadFields();
    void ApplyTrustedRules();
    bool Refuse(const char* text);
    bool Commit();
    bool CheckAlignment();

    EditorServices m_services;
    const BlfInfo& m_info;
    bool m_trustedBlf;
    CImageDescription& m_image;
    State m_state;
};
