/*
 * Shows and edits an image list that the caller owns. Add and Edit hand the image to the flash
 * image dialog by reference together with the whole list, which that dialog needs for its id
 * checks.
 */
#include "burnhold/editors/core/image_config_list.h"

#include <fmt/format.h>

ImageConfigList::Row ImageConfigList::RowOf(const CImageDescription& image)
{
    return {image.GetImageId(), image.GetFlashEntryAddress(), image.GetLoadAddress(), image.GetEraseSizeText(),
            image.GetImageFilePath()};
}

std::vector<ImageConfigList::Row> ImageConfigList::Rows() const
{
    std::vector<Row> rows;
    for (const auto& image : m_images)
        rows.push_back(RowOf(*image));
    return rows;
}

void ImageConfigList::Add()
{
    auto image = std::make_unique<CImageDescription>();
    // The new image stays outside the list while the dialog is open, and is released here unless
    // the dialog ends with OK.
    if (m_services.children.FlashImage(m_images, *image, m_choices) == DialogResult::Ok)
        m_images.push_back(std::move(image));
}

void ImageConfigList::Edit(int row)
{
    // The result isn't needed, as the dialog writes straight into the listed image.
    if (Valid(row))
        m_services.children.FlashImage(m_images, *m_images[static_cast<size_t>(row)], m_choices);
}

void ImageConfigList::Delete(int row)
{
    if (!Valid(row))
        return;
    // Held while the question is open, so the list must not change before the answer.
    const auto at = m_images.begin() + row;
    const std::string question = fmt::format("Are you sure to delelte image \"{}\"?", (*at)->GetImageId());
    if (m_services.prompter.Ask(question, {}, bhctl::BoxIcon::Warning, false) == bhctl::BoxAnswer::Yes)
        m_images.erase(at);
}

OwnedImageList CopyImages(const OwnedImageList& images)
{
    OwnedImageList copy;
    // A new object per image, so in-place edits of one list don't show in the other.
    for (const auto& image : images)
        copy.push_back(std::make_unique<CImageDescription>(*image));
    return copy;
}
