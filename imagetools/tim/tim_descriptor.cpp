/*
 * Keeps a TIM in memory so that it can be edited, copied, measured and tested for changes. Images,
 * reserved packages and keys sit in lists of owning pointers, so CopyFrom duplicates them one by
 * one, and assignment builds on that through a temporary and Swap. The boot chain is stored as
 * image IDs inside the images; AddImage, DeleteImage and RelinkImages keep those IDs in step with
 * the list order. GetTimLength reads its counts from the header record rather than from the lists,
 * so the record must be filled in first.
 */
#include "imagetools/tim/tim_descriptor.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "imagetools/tim/rsa_key.h"

namespace {

// Gives a newly constructed descriptor its DTIM key. A copied descriptor does not pass through
// here: it gets a clone of the source's key, or null if the source has none.
std::unique_ptr<CKey> DefaultDtimKey()
{
    auto key = std::make_unique<CRSAKey>();
    key->SetEncryptAlgorithmId(3);  // "PKCS1_v1_5_Ippcp"
    return key;
}

}  // namespace

// Members are initialised in declaration order, so m_processorType already exists, still empty,
// when the extended reserved data is built from it.
CTimDescriptor::CTimDescriptor()
    : m_extendedReservedData(std::make_unique<CExtendedReservedData>(m_processorType)),
      m_dtimKey(DefaultDtimKey())
{
    m_timHeader.Reserved0 = 0xFFFFFFFF;
    m_timHeader.Reserved1 = 0xFFFFFFFF;
    m_dsRecord.HashAlgorithmID() = 20;
}

// The extended reserved data must exist before CopyFrom runs, because CopyFrom assigns through
// that pointer instead of replacing it. The empty name is only a start value, overwritten by that
// assignment.
CTimDescriptor::CTimDescriptor(const CTimDescriptor& other)
    : CTimLib(other), m_extendedReservedData(std::make_unique<CExtendedReservedData>(std::string()))
{
    CopyFrom(other);
}

CTimDescriptor& CTimDescriptor::operator=(const CTimDescriptor& other)
{
    if (this != &other) {
        // Copy first, then swap: a copy that fails leaves this one as it
        // was. The old contents go with the copy, which discards them.
        CTimDescriptor copy(other);
        Swap(copy);
    }
    return *this;
}

// Exchanges the members one by one, so a new data member needs a line both here and in CopyFrom,
// or assignment will lose it. The lists and owned objects only trade pointers, while the extra
// reserved array is exchanged byte by byte over its full capacity.
void CTimDescriptor::Swap(CTimDescriptor& o) noexcept
{
    std::swap(m_extraReservedCount, o.m_extraReservedCount);
    m_extraReserved.swap(o.m_extraReserved);
    for (auto text : {&CTimDescriptor::m_timVersion, &CTimDescriptor::m_issueDate, &CTimDescriptor::m_oemUniqueId,
                      &CTimDescriptor::m_bootFlashSignature, &CTimDescriptor::m_processorType,
                      &CTimDescriptor::m_ffosType, &CTimDescriptor::m_qsmFlashSignature,
                      &CTimDescriptor::m_qsmFlashEntryAddress, &CTimDescriptor::m_qsmBackupEntryAddress})
        (this->*text).swap(o.*text);
    for (auto flag : {&CTimDescriptor::m_trusted, &CTimDescriptor::m_headerChanged,
                      &CTimDescriptor::m_imageListChanged, &CTimDescriptor::m_reservedDataChanged,
                      &CTimDescriptor::m_keysChanged, &CTimDescriptor::m_timChanged})
        std::swap(this->*flag, o.*flag);
    std::swap(m_timHeader, o.m_timHeader);
    m_images.swap(o.m_images);
    m_reservedData.swap(o.m_reservedData);
    m_extendedReservedData.swap(o.m_extendedReservedData);
    m_digitalSignature.Swap(o.m_digitalSignature);
    m_keys.swap(o.m_keys);
    std::swap(m_dsRecord, o.m_dsRecord);
    m_dtimKey.swap(o.m_dtimKey);
    m_createdTimFiles.swap(o.m_createdTimFiles);
}

CTimDescriptor::~CTimDescriptor()
{
    DiscardAll();
}

// Makes a deep copy: afterwards the two descriptors share no image, package or key. The lists are
// cleared first, so passing the object itself would destroy the source; operator= guards against
// that.
void CTimDescriptor::CopyFrom(const CTimDescriptor& o)
{
    m_timVersion = o.m_timVersion;
    m_trusted = o.m_trusted;
    m_issueDate = o.m_issueDate;
    m_oemUniqueId = o.m_oemUniqueId;
    m_bootFlashSignature = o.m_bootFlashSignature;
    m_processorType = o.m_processorType;
    m_ffosType = o.m_ffosType;
    m_qsmFlashSignature = o.m_qsmFlashSignature;
    m_qsmFlashEntryAddress = o.m_qsmFlashEntryAddress;
    m_qsmBackupEntryAddress = o.m_qsmBackupEntryAddress;
    m_headerChanged = o.m_headerChanged;
    m_imageListChanged = o.m_imageListChanged;
    m_reservedDataChanged = o.m_reservedDataChanged;
    m_keysChanged = o.m_keysChanged;
    m_timChanged = o.m_timChanged;
    m_timHeader = o.m_timHeader;
    m_extraReservedCount = o.m_extraReservedCount;
    m_extraReserved = o.m_extraReserved;

    m_images.clear();
    for (const auto& image : o.m_images)
        m_images.push_back(std::make_unique<CImageDescription>(*image));
    m_reservedData.clear();
    for (const auto& package : o.m_reservedData)
        m_reservedData.push_back(std::make_unique<CReservedPackageData>(*package));

    *m_extendedReservedData = *o.m_extendedReservedData;

    // Keys are held through the base type CKey, so the copy goes through Clone, which lets each
    // key duplicate itself as its real type.
    m_keys.clear();
    for (const auto& key : o.m_keys)
        m_keys.push_back(key->Clone());
    m_digitalSignature = o.m_digitalSignature;
    m_dtimKey = o.m_dtimKey ? o.m_dtimKey->Clone() : nullptr;
    m_dsRecord = o.m_dsRecord;
    m_createdTimFiles = o.m_createdTimFiles;
}

// Common path of the header text setters. The flags go up even if the new text equals the old one.
void CTimDescriptor::SetHeaderText(std::string& field, const std::string& text)
{
    field = text;
    m_headerChanged = true;
    m_timChanged = true;
}

void CTimDescriptor::SetTrusted(bool trusted)
{
    m_trusted = trusted;
    m_headerChanged = true;
    m_timChanged = true;
}

// A count of 0 is accepted with a null pointer and empties the payload. Bytes beyond the new count
// keep their earlier contents, so readers must stop at GetExtraReservedCount.
bool CTimDescriptor::SetExtraReservedBytes(const uint8_t* bytes, size_t count)
{
    if (count > kExtraReservedCapacity || (count > 0 && !bytes))
        return false;
    if (count > 0)
        std::memcpy(m_extraReserved.data(), bytes, count);
    m_extraReservedCount = static_cast<uint32_t>(count);
    return true;
}

CImageDescription* CTimDescriptor::GetImage(int index)
{
    if (index < 0 || m_images.empty())
        return nullptr;
    // With three images, index 2 and index 7 both give m_images[2]. The subtraction cannot wrap,
    // since an empty list has already returned.
    const size_t i = std::min(static_cast<size_t>(index), m_images.size() - 1);
    return m_images[i].get();
}

void CTimDescriptor::EnableAllImages()
{
    for (auto& image : m_images)
        image->SetImageEnable(true);
}

void CTimDescriptor::DiscardImages()
{
    m_images.clear();
}

void CTimDescriptor::SetImageList(const ImageList& images)
{
    // Given its own list, the clear below would destroy the images before they could be copied.
    if (&images == &m_images)
        return;
    m_images.clear();
    for (const auto& image : images)
        m_images.push_back(std::make_unique<CImageDescription>(*image));
}

// Links by image ID, not by pointer. Starting from A -> B, adding C gives A -> B -> C, and adding
// "TIMH" then gives TIMH -> A -> B -> C. An ID that is changed later leaves the predecessor's link
// stale until RelinkImages runs.
bool CTimDescriptor::AddImage(std::unique_ptr<CImageDescription> image)
{
    if (!image)
        return false;
    image->SetNextImageId("<None>");
    if (image->GetImageId() == "TIMH") {
        // The TIM's own entry heads the chain and points at the old head.
        if (!m_images.empty())
            image->SetNextImageId(m_images.front()->GetImageId());
        m_images.insert(m_images.begin(), std::move(image));
    } else {
        if (!m_images.empty())
            m_images.back()->SetNextImageId(image->GetImageId());
        m_images.push_back(std::move(image));
    }
    m_imageListChanged = true;
    return true;
}

// The pointer serves as an identity: it is compared with the list entries before anything is read
// through it. The change flag is raised before the search, so it is set even when nothing is
// removed.
std::unique_ptr<CImageDescription> CTimDescriptor::DeleteImage(CImageDescription* image)
{
    m_imageListChanged = true;
    if (!image)
        return nullptr;
    auto it = std::find_if(m_images.begin(), m_images.end(),
                           [image](const auto& p) { return p.get() == image; });
    if (it == m_images.end())
        return nullptr;
    // The predecessor takes over the removed image's link: A -> B -> C without B becomes A -> C.
    // The first image has no predecessor to mend.
    if (it != m_images.begin())
        (*(it - 1))->SetNextImageId(image->GetNextImageId());
    // Ownership has to leave the list before the erase, which would otherwise delete the image.
    std::unique_ptr<CImageDescription> removed = std::move(*it);
    m_images.erase(it);
    return removed;
}

// Rebuilds the links from the current list order. Each image is first marked as the end of the
// chain, and the next pass overwrites that mark, so only the last image keeps "<None>".
bool CTimDescriptor::RelinkImages()
{
    for (size_t i = 0; i < m_images.size(); ++i) {
        m_images[i]->SetNextImageId("<None>");
        if (i > 0)
            m_images[i - 1]->SetNextImageId(m_images[i]->GetImageId());
    }
    m_imageListChanged = true;
    return true;
}

// The 56 bytes are the fourteen 32-bit words of the header. For example, version 0x30300 with two
// images, no reserved data and no trust gives 56 + 2 * 64 = 184; with padding to a minimum of 256
// the result is 256. Keys and the signature record count only if m_trusted is set, whatever the
// header's own Trusted word says.
uint32_t CTimDescriptor::GetTimLength(bool padToMinimum, uint32_t minimum) const
{
    const uint32_t version = m_timHeader.Version;
    uint32_t length = 56 + m_timHeader.NumImages * TimFormat::ImageRecordSizeForLength(version) +
                      m_timHeader.SizeOfReserved;
    if (m_trusted)
        length += m_timHeader.NumKeys * TimFormat::KeyRecordSizeForLength(version) + TimFormat::kDsRecordSize;
    if (padToMinimum && length < minimum)
        return minimum;
    return length;
}

// Packages of 24 and 40 bytes with 12 extra bytes give 64 + 16 + 12 = 92. Without packages the 16
// bytes of framing are dropped and only the extra bytes count.
uint32_t CTimDescriptor::GetSizeOfReserved() const
{
    uint32_t size = 0;
    for (const auto& package : m_reservedData)
        size += package->GetSize();
    if (size > 0)
        size += 16;  // 'OPTH' header and the 'Term' package
    return size + m_extraReservedCount;
}

// Returns the header texts set below to fixed defaults. DiscardAll has released the DTIM key and
// no new one is made, so GetDtimKey gives null until a caller supplies one.
void CTimDescriptor::Reset()
{
    DiscardAll();
    m_extraReservedCount = 0;
    m_timVersion = "0x030201";
    m_trusted = false;
    m_issueDate = "0x08042008";
    m_oemUniqueId = "0xFEDCBA98";
    m_bootFlashSignature = "0x4D4D4308";
    m_processorType.clear();
    m_qsmFlashSignature = "0x4D4D4308";
    m_qsmFlashEntryAddress = "0x00000000";
    m_qsmBackupEntryAddress = "0x00000000";
    m_headerChanged = true;
    m_timChanged = true;
}

// The extended reserved data is emptied but its object stays, because the getters dereference that
// pointer unchecked. The DTIM key is really released, hence the null test when this runs again, as
// it does when the destructor follows Reset.
void CTimDescriptor::DiscardAll()
{
    m_images.clear();
    m_reservedData.clear();
    m_keys.clear();
    m_extendedReservedData->DiscardAll();
    m_digitalSignature.Discard();
    if (m_dtimKey) {
        m_dtimKey->DiscardComponents();
        m_dtimKey.reset();
    }
}

void CTimDescriptor::SetChanged(bool value)
{
    m_headerChanged = m_imageListChanged = m_reservedDataChanged = m_keysChanged = m_timChanged = value;
    m_digitalSignature.SetChanged(value);
    m_extendedReservedData->SetChanged(value);
    for (auto& image : m_images)
        image->SetChanged(value);
    for (auto& package : m_reservedData)
        package->SetChanged(value);
    for (auto& key : m_keys)
        key->SetChanged(value);
    if (m_dtimKey)
        m_dtimKey->SetChanged(value);
}

// m_timChanged is not part of the answer: it starts out true in a new descriptor and is read
// through IsTimChanged.
bool CTimDescriptor::IsChanged() const
{
    return m_headerChanged || m_imageListChanged || m_reservedDataChanged || m_keysChanged ||
           m_digitalSignature.IsChanged() || m_extendedReservedData->IsChanged();
}
