#pragma once

// The image-map package: "IMAP Package Dialog" lists its images and adds,
// edits and deletes them on a copy that OK stores; "IMAP Image Info Dialog"
// edits one image on a copy that OK stores.

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/erd/image_maps.h"

#include <array>
#include <string>
#include <vector>

class CTimDescriptor;

class ImageMapsPresenter {
public:
    // "Image ID", "Partition", "OTA Type", "FlashEntry Addr", "Enable".
    using Row = std::array<std::string, 5>;
    struct State {
        std::string count;      // 1033
        std::vector<Row> rows;  // 1070
        int selectedRow = -1;
    };

    ImageMapsPresenter(EditorServices services, const CTimDescriptor& descriptor, CImageMaps& package);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init() { FillList(); }
    // A new image with the id, address or type of another is refused.
    void OnAdd();
    void OnEdit();
    void OnDelete();
    OkAnswer OnOk();

    const CImageMaps& Working() const { return m_working; }

private:
    void FillList();

    EditorServices m_services;
    CImageMaps& m_package;
    CImageMaps m_working;
    State m_state;
};

class ImageMapInfoPresenter {
public:
    struct TypeEntry {
        std::string text;
        int number;
    };
    static const std::vector<std::string>& ImageIds();
    static const std::vector<TypeEntry>& ImageTypes();

    struct State {
        int imageId = -1;                     // 1071, -1 none
        std::string imageIdHex = "0x54494D31";  // 1033
        int imageType = 0;                    // 1072
        std::string partition = "0";          // 1333, decimal
        std::string address = "0x0000000000";  // 1034
        bool enable = false;                  // 1032
    };

    explicit ImageMapInfoPresenter(EditorServices services, CImageMapInfo& entry);

    const State& View() const { return m_state; }
    State& Edit() { return m_state; }

    void Init();
    void OnImageIdChosen(int item);
    void OnImageTypeChosen(int item);
    // A partition that is not a decimal number is refused.
    OkAnswer OnOk();

private:
    EditorServices m_services;
    CImageMapInfo& m_entry;
    CImageMapInfo m_working;
    std::string m_tag = "TIM1";
    int m_typeNumber = 0;
    std::string m_typeText;
    State m_state;
};
