/*
 * Gives the editor presenters their shared helpers. LoadKey copies a model key into the EditedKey
 * variant, KeyOf reaches its common part, and OwnedKey turns the result back into a model object.
 * The others look up list texts, BLF versions and file names.
 */
#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/base/text_utils.h"

#include <algorithm>

CComponentKey& KeyOf(EditedKey& key)
{
    // The explicit return type is needed because std::visit requires the same type from both
    // alternatives.
    return std::visit([](auto& k) -> CComponentKey& { return k; }, key);
}

const CComponentKey& KeyOf(const EditedKey& key)
{
    return std::visit([](const auto& k) -> const CComponentKey& { return k; }, key);
}

std::optional<EditedKey> LoadKey(const CKey& key)
{
    if (const auto* ecc = dynamic_cast<const CECCKey*>(&key))
        return EditedKey(std::in_place_type<CECCKey>, *ecc);
    if (const auto* rsa = dynamic_cast<const CRSAKey*>(&key))
        return EditedKey(std::in_place_type<CRSAKey>, *rsa);
    return std::nullopt;
}

std::unique_ptr<CKey> OwnedKey(const EditedKey& key)
{
    return KeyOf(key).Clone();
}

bool IsEcdsaName(const std::string& algorithm)
{
    return algorithm == kEcdsa256Name || algorithm == kEcdsa521Name;
}

int IndexOfEntry(const std::vector<std::string>& entries, const std::string& text)
{
    const auto at = std::find(entries.begin(), entries.end(), text);
    return at == entries.end() ? -1 : static_cast<int>(at - entries.begin());
}

bool Is40BitBlf(const std::string& blfVersion)
{
    return Contains(blfVersion, "V2.1.0") || Contains(blfVersion, "V2.2.0");
}

std::string FileNameOf(const std::string& path)
{
    // Paths read from a BLF may have been written on either system.
    const size_t cut = path.find_last_of("/\\");
    // "img\boot.bin" gives "boot.bin"; a path ending in a separator gives an empty name.
    return cut == std::string::npos ? path : path.substr(cut + 1);
}
