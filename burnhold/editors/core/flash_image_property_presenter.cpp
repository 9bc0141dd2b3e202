/*
 * Turns one flash image record into dialog fields and back. Init lists the ids that can be chosen
 * and fills the state, the view changes that state, and OnOk checks it and writes it to the image
 * field by field. The image may already stand in the image list (an edit) or not yet (an add), and
 * both the id list and the duplicate check allow for that.
 */
#include "burnhold/editors/core/flash_image_property_presenter.h"

#include "imagetools/base/text_utils.h"

#include <algorithm>
#include <filesystem>

FlashImagePropertyPresenter::FlashImagePropertyPresenter(EditorServices services, OwnedImageList& images,
                                                         CImageDescription& image, std::vector<std::string> choices)
    : m_services(services), m_images(images), m_image(image), m_choices(std::move(choices))
{
}

void FlashImagePropertyPresenter::Init()
{
    State& s = m_state;
    s.idEntries.clear();
    for (const std::string& choice : m_choices) {
        // An image in edit that sits in the list counts as a user too, so its own id is left out
        // here and appended below.
        const bool used = std::any_of(m_images.begin(), m_images.end(),
                                      [&](const auto& other) { return other->GetImageId() == choice; });
        if (!used)
            s.idEntries.push_back(choice);
    }
    // The path alone tells an existing image from a new one; a new image gets neither its own id
    // in the list nor its stored sizes in the fields.
    const bool existing = !m_image.GetImageFilePath().empty();
    if (existing)
        s.idEntries.push_back(m_image.GetImageId());
    s.idIndex = s.idEntries.empty() ? -1 : 0;
    s.path = m_image.GetImageFilePath();
    s.flashEntry = m_image.GetFlashEntryAddress();
    if (existing) {
        s.loadAddress = m_image.GetLoadAddress();
        s.eraseSize = m_image.GetEraseSizeText();
        s.hashSize = m_image.GetImageSizeToHashText();
        // With choices A, B, C, an image B in edit and C used elsewhere, the entries are A, B and
        // the index becomes 1. A new image keeps the first free id.
        const auto own = std::find(s.idEntries.begin(), s.idEntries.end(), m_image.GetImageId());
        if (own != s.idEntries.end())
            s.idIndex = static_cast<int>(own - s.idEntries.begin());
    } else {
        s.loadAddress = "0xFFFFFFFF";
        s.eraseSize.clear();
        s.hashSize.clear();
    }
}

void FlashImagePropertyPresenter::OnBrowse()
{
    const auto chosen = m_services.files.ChooseOpen("Open", m_state.path, kBrowseFilter);
    if (!chosen)
        return;
    m_state.path = *chosen;
    // The image takes the path at once, without waiting for OK.
    m_image.SetImageFilePath(*chosen);
}

bool FlashImagePropertyPresenter::Refuse(const std::string& text)
{
    m_services.prompter.Show(text, {}, bhctl::BoxIcon::Warning);
    return false;
}

OkAnswer FlashImagePropertyPresenter::OnOk()
{
    State& s = m_state;
    // Only an entry of the list names the image: a typed text never does,
    // and with every id in use there is nothing to choose.
    if (s.idIndex < 0 || s.idIndex >= static_cast<int>(s.idEntries.size())) {
        Refuse(kNoIdChosen);
        return OkAnswer::Stay;
    }
    const std::string id = s.idEntries[static_cast<size_t>(s.idIndex)];
    // One match is allowed, because an image in edit may stand in the list under this very id. Two
    // or more mean that another image shares it.
    const auto carrying = std::count_if(m_images.begin(), m_images.end(),
                                        [&](const auto& other) { return other->GetImageId() == id; });
    if (carrying > 1) {
        Refuse("Image ID \"" + id + "\" has exist.");
        return OkAnswer::Stay;
    }
    m_image.SetImageId(id);
    if (s.flashEntry.empty()) {
        Refuse("Flash Entry Address can't be empty!");
        return OkAnswer::Stay;
    }
    m_image.SetFlashEntryAddress(s.flashEntry);
    // Derived from the entry address on each OK, so the block address can't lag behind an edited
    // text.
    const std::string block = CBlfParser::GetBlockAddressText(s.flashEntry);
    m_image.SetFlashEntryBlockAddress(block);
    // The TIM's image record takes the block address.
    m_image.SetTimFlashEntryAddress(block);
    m_image.SetLoadAddress(s.loadAddress);
    // The number is parsed from a copy, so the text stored beside it stays exactly as typed.
    std::string erase = s.eraseSize;
    m_image.SetImageEraseSize(static_cast<uint32_t>(StringToUInt64(erase)));
    m_image.SetEraseSizeText(s.eraseSize);
    std::string hash = s.hashSize;
    m_image.SetImageSizeToHash(static_cast<uint32_t>(StringToUInt64(hash)));
    m_image.SetImageSizeToHashText(s.hashSize);
    if (s.path.empty()) {
        Refuse("Please choose image file!");
        return OkAnswer::Stay;
    }
    // With an error code the check doesn't throw: a path that can't be examined gives false and is
    // refused like a missing file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(s.path, error)) {
        Refuse(s.path + "don't exist!");
        return OkAnswer::Stay;
    }
    m_image.SetImageFilePath(s.path);
    return OkAnswer::Accept;
}
