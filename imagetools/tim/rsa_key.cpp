/*
 * Ties the shared component-key code to the RSA areas of the two records and guards its size
 * setter with the RSA size rule.
 */
#include "imagetools/tim/rsa_key.h"

namespace {

constexpr CComponentKey::Layout kRsaLayout{
    kRsaAreaWords,
    KeyRecord::kModulusWord,
    KeyRecord::kExponentOrXWord,
    DsRecord::kRsaModulusWord,
    DsRecord::kRsaExponentWord,
};

}  // namespace

CRSAKey::CRSAKey() : CComponentKey(kRsaLayout, "PKCS1_v1_5_Ippcp", 1024) {}

CRSAKey::CRSAKey(const CRSAKey& other) = default;

CRSAKey& CRSAKey::operator=(const CRSAKey& other) = default;

CRSAKey::~CRSAKey() = default;

bool CRSAKey::SetKeySize(uint32_t bits)
{
    // A refused size stops here, before either stored size changes.
    return CheckRsaKeySize(bits) && SetKeyAndPublicKeySize(bits);
}

std::unique_ptr<CKey> CRSAKey::Clone() const
{
    return std::make_unique<CRSAKey>(*this);
}
