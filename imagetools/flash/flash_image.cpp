/*
 * Turns a CFlasherBinary source into the header entry that describes it in the FBF. The
 * constructor copies the source's values into both record layouts, the accessors then work on the
 * layout chosen by the form code, and CopyEntry logs that layout and stores it. The copy is a
 * snapshot, so a sector, address or command that changes in the source later has to be set here as
 * well, before CopyEntry is called. The checksum is not taken from the source at all and comes in
 * through SetChecksum.
 */
#include "imagetools/flash/flash_image.h"

#include "imagetools/base/log.h"
#include "imagetools/flash/flasher_binary.h"

#include <cstdio>

// With a null source the entry keeps the placeholder name and kind, and the constructor assigns
// nothing to the two records. The form code given here picks the record, while the rounding of the
// length follows the form code held by the source.
CFlashImage::CFlashImage(uint32_t formCode, CFlasherBinary* source) : m_source(source), m_formCode(formCode)
{
    m_fileName = "Not a filename";
    m_kind = "Error";
    if (!source)
        return;
    if (!source->GetPath().empty())
        m_fileName = source->GetPath();
    if (!source->GetKind().empty())
        m_kind = source->GetKind();
    m_eraseSize = source->GetEraseSize();
    m_partition = source->GetPartition();
    m_imageInTim = source->GetImageInTim();
    m_imageId = source->GetImageId();
    // GetLength may round the length up and keep the result in the source, so it is called once
    // and both records get the same number. A source without data, such as one that is only
    // erased, gets length 0 whatever the size of its file.
    const uint32_t length = source->HasData() ? source->GetLength() : 0;

    m_image.Image_ID = m_imageId;
    m_image.Image_In_TIM = m_imageInTim;
    m_image.Flash_partition = m_partition;
    m_image.Flash_erase_size = m_eraseSize;
    m_image.commands = source->GetCommands();
    m_image.First_Sector = source->GetFirstSector();
    m_image.length = length;
    m_image.Flash_Start_Address = source->GetFlashAddress();
    m_image.Patch_Flash_Address = source->GetPatchFlashAddress();

    // The old record has no fields for image id, TIM or patch address. Its flash_partition_size
    // takes the erase size, not the partition number.
    m_oldImage.flash_partition_size = m_eraseSize;
    m_oldImage.commands = source->GetCommands();
    m_oldImage.First_Sector = source->GetFirstSector();
    m_oldImage.length = length;
    m_oldImage.Flash_Start_Address = source->GetFlashAddress();
    m_oldImage.Flash_block_size = source->GetFlashBlockSize();
}

uint32_t CFlashImage::GetFirstSector() const
{
    return IsOldForm() ? m_oldImage.First_Sector : m_image.First_Sector;
}
// Like the other setters in this file, this changes only the record in use. The other record keeps
// its value from construction, so GetImageStruct and GetOrmondxImageStruct agree with the getters
// only for the matching form.
void CFlashImage::SetFirstSector(uint32_t sector)
{
    (IsOldForm() ? m_oldImage.First_Sector : m_image.First_Sector) = sector;
}
uint32_t CFlashImage::GetLength() const
{
    return IsOldForm() ? m_oldImage.length : m_image.length;
}
void CFlashImage::SetLength(uint32_t length)
{
    (IsOldForm() ? m_oldImage.length : m_image.length) = length;
}
uint32_t CFlashImage::GetFlashStartAddress() const
{
    return IsOldForm() ? m_oldImage.Flash_Start_Address : m_image.Flash_Start_Address;
}
void CFlashImage::SetFlashStartAddress(uint32_t address)
{
    (IsOldForm() ? m_oldImage.Flash_Start_Address : m_image.Flash_Start_Address) = address;
}
uint32_t CFlashImage::GetCommands() const
{
    return IsOldForm() ? m_oldImage.commands : m_image.commands;
}
void CFlashImage::SetCommands(uint32_t commands)
{
    (IsOldForm() ? m_oldImage.commands : m_image.commands) = commands;
}
uint32_t CFlashImage::GetChecksum() const
{
    return IsOldForm() ? m_oldImage.ChecksumFormatVersion2 : m_image.ChecksumFormatVersion2;
}
void CFlashImage::SetChecksum(uint32_t checksum)
{
    (IsOldForm() ? m_oldImage.ChecksumFormatVersion2 : m_image.ChecksumFormatVersion2) = checksum;
}

// The destination must have room for the whole record of the form in use, because no size is
// passed in to check against. The returned size lets a caller step on to the next entry.
uint32_t CFlashImage::CopyEntry(uint8_t* destination) const
{
    char text[1024];
    if (IsOldForm()) {
        const ormondx_image_struct& i = m_oldImage;
        std::snprintf(text, sizeof text,
                      "\nimage header:\n"
                      "image->flash_partition_size = 0x%x \n"
                      "image->ChecksumFormatVersion2 = 0x%x \n"
                      "image->commands = 0x%x \n"
                      "image->First_Sector = 0x%x \n"
                      "image->length = 0x%x \n"
                      "image->Flash_Start_Address = 0x%x \n"
                      "image->Flash_block_size = %x \n",
                      i.flash_partition_size, i.ChecksumFormatVersion2, i.commands, i.First_Sector, i.length,
                      i.Flash_Start_Address, i.Flash_block_size);
        PrintLog("%s", text);
        i.Store(destination);
        return fbf::kOrmondxImageEntrySize;
    }
    // The log text for this form leaves out Patch_Flash_Address, although the constructor fills it
    // in.
    const image_struct& i = m_image;
    std::snprintf(text, sizeof text,
                  "\nimage header:\n"
                  "image->Image_ID = 0x%08x \n"
                  "image->Image_In_TIM = 0x%x \n"
                  "image->Flash_partition = 0x%08x \n"
                  "image->Flash_erase_size = 0x%08x \n"
                  "image->commands = 0x%x \n"
                  "image->First_Sector = 0x%x \n"
                  "image->length = 0x%08x \n"
                  "image->Flash_Start_Address = 0x%08x \n"
                  "image->ChecksumFormatVersion2 = 0x%x \n",
                  i.Image_ID, i.Image_In_TIM, i.Flash_partition, i.Flash_erase_size, i.commands, i.First_Sector,
                  i.length, i.Flash_Start_Address, i.ChecksumFormatVersion2);
    PrintLog("%s", text);
    i.Store(destination);
    return fbf::kImageEntrySize;
}
