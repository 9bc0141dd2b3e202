#pragma once

// "Flash Images Property": one image of a NAND id or eMMC size
// configuration, edited in place. The caller makes a new image for an add
// and undoes edits through its own backup, so a refusal here may leave the
// steps before it applied.

#include "burnhold/editors/core/editor_ports.h"

#include <string>
#include <vector>

class FlashImagePropertyPresenter {
public:
    static constexpr const char* kBrowseFilter = "Binary (*.bin);;All Files (*.*)";
    static constexpr const char* kNoIdChosen = "Please choose Image ID!";

    struct State {
        std::vector<std::string> idEntries;  // 1076
        int idIndex = -1;                    // the entry chosen; -1 none (also for a typed text)
        std::string flashEntry;              // 1033
        std::string loadAddress;             // 1036
        std::string eraseSize;               // 1035
        std::string hashSize;                // 1037
        std::string path;                    // 1034
    };

    FlashImagePropertyPresenter(EditorServices services, OwnedImageList& images, CImageDescription& image,
                                std::vector<std::string> choices);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    void OnBrowse();
    OkAnswer OnOk();

private:
    bool Refuse(const std::string& text);

    EditorServices m_services;
    OwnedImageList& m_images;
    CImageDescription& m_image;
    std::vector<std::string> m_choices;
    State m_state;
};
