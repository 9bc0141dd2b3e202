/*
 * Fits the shared component-key code to ECDSA by giving it the record positions of X and Y and a
 * starting size of 256 bits.
 */
#include "imagetools/tim/ecc_key.h"

namespace {

constexpr CComponentKey::Layout kEcdsaLayout{
    kEcdsaAreaWords,
    KeyRecord::kExponentOrXWord,
    KeyRecord::kEcdsaYWord,
    DsRecord::kEcdsaXWord,
    DsRecord::kEcdsaYWord,
};

}  // namespace

CECCKey::CECCKey() : CComponentKey(kEcdsaLayout, "ECDSA_256", 256) {}

CECCKey::CECCKey(const CECCKey& other) = default;

CECCKey& CECCKey::operator=(const CECCKey& other) = default;

CECCKey::~CECCKey() = default;

bool CECCKey::SetKeySize(uint32_t bits)
{
    // A refused size stops here, before the lists are touched.
    return CheckEcdsaKeySize(bits) && SetKeyAndPublicKeySize(bits);
}

std::unique_ptr<CKey> CECCKey::Clone() const
{
    return std::make_unique<CECCKey>(*this);
}
