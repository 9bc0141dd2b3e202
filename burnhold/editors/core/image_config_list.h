#pragma once

// The image list of one NAND id or eMMC size configuration, as both
// configuration dialogs show and edit it: its rows, and Add, Edit and
// Delete through the flash image dialog.

#include "burnhold/editors/core/editor_ports.h"

#include <array>
#include <string>
#include <vector>

class ImageConfigList {
public:
    // "Image ID", "Flash Entry Addr", "Load Addr", "Erase Size", "Image Path".
    using Row = std::array<std::string, 5>;
    static Row RowOf(const CImageDescription& image);

    ImageConfigList(EditorServices services, OwnedImageList& images, const std::vector<std::string>& choices)
        : m_services(services), m_images(images), m_choices(choices)
    {
    }

    std::vector<Row> Rows() const;
    // A new image edited in the flash image dialog; kept after OK.
    void Add();
    // The image of `row` edited in place (nothing without a row).
    void Edit(int row);
    // The image of `row` removed after a Yes (nothing without a row).
    void Delete(int row);

private:
    bool Valid(int row) const { return row >= 0 && row < static_cast<int>(m_images.size()); }

    EditorServices m_services;
    OwnedImageList& m_images;
    const std::vector<std::string>& m_choices;
};

// Deep copies of image lists, for the configurations' backups.
OwnedImageList CopyImages(const OwnedImageList& images);
