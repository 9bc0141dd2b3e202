/*
 * Writes BLF data as lines of text in a fixed order. DumpBlfInfo drives the rest: it prints the
 * settings and the TIM header, switches the stream to uppercase hexadecimal for the image,
 * erase-only, eMMC and NAND lists, then adds packages, keys and the extended reserved data. The
 * number base is state of the shared stream, so the list helpers print in whatever base their
 * caller left, and moving a call can change the text. Relative comes last, over the finished text,
 * so that a folder is replaced in whichever field it appears.
 */
#include "support/blf_dump.h"

#include <ostream>
#include <sstream>

#include "imagetools/imgprep/blf_info.h"

namespace it::blfdump {

// Sets no number base of its own: integers follow the stream's flags, so the same image gives
// different text after std::hex.
void DumpImage(std::ostream& out, const std::string& prefix, const CImageDescription& d)
{
    out << prefix << " id=" << d.GetImageId() << " tag=" << d.GetImageIdTag() << " next=" << d.GetNextImageIdTag()
        << " enable=" << d.GetImageEnable() << " tim=" << d.GetTimIncluded() << " flash=" << d.GetFlashEntryAddress()
        << " block=" << d.GetFlashEntryBlockAddress() << " timflash=" << d.GetTimFlashEntryAddress()
        << " load=" << d.GetLoadAddress() << " type=" << d.GetImageFileType() << " erase=" << d.GetImageEraseSize()
        << "/" << d.GetEraseSizeText() << " hash=" << d.GetImageSizeToHash() << "/" << d.GetImageSizeToHashText()
        << " alg=" << d.GetHashAlgorithmId() << " crc=" << d.GetImageSizeToCrc()
        << " part=" << d.GetPartitionNumber() << " path=" << d.GetImageFilePath() << "\n";
}

void DumpImages(std::ostream& out, const ImageList& images)
{
    int n = 1;
    // std::to_string ignores the stream's flags, so this numbering stays decimal among hexadecimal
    // fields: the tenth image is image10.
    for (const auto& image : images)
        DumpImage(out, "image" + std::to_string(n++), *image);
}

void DumpEraseOnlyAreas(std::ostream& out, const std::vector<std::unique_ptr<EraseOnlyArea>>& areas)
{
    int n = 1;
    for (const auto& area : areas)
        out << "erase" << n++ << " start=" << area->FlashStartAddress << " size=" << area->Size
            << " part=" << area->Partition << " enable=" << area->Enable << "\n";
}

void DumpEmmcLists(std::ostream& out, const std::vector<std::unique_ptr<EmmcImageList>>& lists)
{
    int n = 1;
    for (const auto& list : lists) {
        out << "emmc" << n << " size=" << list->EmmcSize << "\n";
        int k = 1;
        // k starts again at 1 for each list, so the second image of the first list has the prefix
        // emmc1.2.
        for (const auto& image : list->Images)
            DumpImage(out, "emmc" + std::to_string(n) + "." + std::to_string(k++), *image);
        ++n;
    }
}

void DumpNandLists(std::ostream& out, const std::vector<std::unique_ptr<NandImageList>>& lists)
{
    int n = 1;
    for (const auto& list : lists) {
        // One line for the list, then one for each NAND id followed by that id's images. The label
        // grows with the level: the third image under the second id of list 1 is nand1.2.3.
        out << "nand" << n << " sign=" << list->NandSignValue << "\n";
        int j = 1;
        for (const auto& id : list->NandIds) {
            out << "nand" << n << "." << j << " id=" << id->NandId << " size=" << id->NandSize << "\n";
            int l = 1;
            for (const auto& image : id->Images)
                DumpImage(out, "nand" + std::to_string(n) + "." + std::to_string(j) + "." + std::to_string(l++),
                          *image);
            ++j;
        }
        ++n;
    }
}

void DumpPackages(std::ostream& out, const CTimDescriptor& tim, bool words)
{
    for (const auto& package : tim.GetReservedDataList()) {
        out << "package " << package->GetPackageId() << " " << package->GetPackageName() << ":";
        for (const auto& [key, value] : package->GetFieldPairList())
            out << " " << key << "=" << value;
        // The label is written even when the data list is empty, so a bare "words:" means a
        // package without data words, while no label means the caller did not ask for them.
        if (words) {
            out << " words:";
            for (const std::string& word : package->GetDataList())
                out << " " << word;
        }
        out << "\n";
    }
}

namespace {

void DumpKeyWords(std::ostream& out, const CKey& key)
{
    // Rounds the size up to whole 32-bit words: 256 gives 8 words and 521 gives 17. The limit of
    // 256 words keeps the buffer small whatever size the key reports.
    const uint32_t count = std::min<uint32_t>((key.GetPublicKeySize() + 31) / 32, 256);
    // The three components share this buffer, so each one must be printed before the next getter
    // fills it.
    std::vector<uint32_t> words(count);
    auto line = [&out, &words](const char* name) {
        out << " " << name << ":" << std::hex;
        for (uint32_t word : words)
            out << " " << word;
        out << std::dec << "\n";
    };
    // A component whose getter returns false gets no line at all, so a stale buffer is not printed
    // under its name.
    if (key.GetModulusOrCompX(words.data(), count))
        line("  modulus/x");
    if (key.GetExponentOrCompY(words.data(), count))
        line("  exponent/y");
    if (key.GetPrivateKey(words.data(), count))
        line("  private");
}

}  // namespace

void DumpKeys(std::ostream& out, const CTimDescriptor& tim, bool words)
{
    out << std::hex << std::uppercase;
    int n = 1;
    for (const auto& key : tim.GetKeyList()) {
        out << "key" << n++ << " id=" << key->GetKeyTag() << " alg=" << key->GetEncryptAlgorithmIdValue()
            << " hash=" << key->GetHashAlgorithmIdValue() << " size=" << std::dec << key->GetKeySize() << "/"
            << key->GetPublicKeySize() << std::hex << "\n";
        if (words)
            DumpKeyWords(out, *key);
    }
    // The signature's key and the DTIM key are optional: a null pointer leaves out the whole
    // section, its key words included.
    if (const CKey* ds = tim.GetDigitalSignature().GetKey()) {
        out << "signature alg=" << ds->GetEncryptAlgorithmIdValue() << " hash=" << ds->GetHashAlgorithmIdValue()
            << " size=" << std::dec << ds->GetKeySize() << std::hex << "\n";
        if (words)
            DumpKeyWords(out, *ds);
    }
    if (const CKey* dtim = tim.GetDtimKey()) {
        out << "dtim alg=" << dtim->GetEncryptAlgorithmIdValue() << " size=" << std::dec << dtim->GetKeySize()
            << std::hex << "\n";
        if (words)
            DumpKeyWords(out, *dtim);
    }
    // Leaves the stream decimal and lowercase whatever the caller had set, so a caller that wants
    // hexadecimal afterwards must set it again.
    out << std::dec << std::nouppercase;
}

std::string ErdText(const CTimDescriptor& tim)
{
    // A fresh stream starts with default flags, so the base used by the other dumps cannot reach
    // the writer's numbers.
    std::ostringstream out;
    tim.GetExtendedReservedData().WriteBlfText(out, 1);
    return out.str();
}

std::string DumpBlfInfo(const BlfInfo& info, const std::string& folder)
{
    std::ostringstream out;
    out << "platform=" << info.PlatformType << " version=" << info.Blf_Version_Number
        << " family=" << info.Flash_Family << " data=" << info.Data_Area_Size << " spare=" << info.Spare_Area_Size
        << " skip=" << info.Skip_Blocks_Number << " flasher=" << info.FlasherLoadAddress
        << " ota=" << info.OTA_Image_Split_Size << "\n";
    out << "eraseall=" << info.Erase_All_Flash << " resetbbt=" << info.Reset_BBT << " trusted=" << info.Trusted
        << " skiptim=" << info.SkipTimBuilder << " bbcs=" << info.BadBlockReport << " crcs=" << info.CrcReport
        << " production=" << info.ProductionMode << " ueboot=" << info.UE_Boot_Option << "\n";
    // Hexadecimal without a prefix: 131072 reads as 20000. The flags go back at the end of the
    // statement, since the lines that follow rely on decimal.
    out << std::hex << std::uppercase << "sector=" << info.FBF_Sector_Size << " fbf=" << info.Max_FBF_Split_Size
        << " upload=" << info.Max_Upload_Split_Size << " block=" << info.Flash_Block_Size
        << " blockgiven=" << info.FlashBlockSizeGiven << " otamax=" << info.Max_OTA_Image_Size
        << " nandid=" << info.Flash_NandID << std::dec << std::nouppercase << "\n";
    out << "reserved=" << info.ReservedText1 << "|" << info.ReservedText2 << "|" << info.ReservedText3 << "|"
        << info.ReservedNumber << "\n";
    // The record must have a TimDescriptor: it is dereferenced here without a test, and the rest
    // of the dump reads from it.
    const CTimDescriptor& t = *info.TimDescriptor;
    out << "tim version=" << t.GetTimVersion() << " trusted=" << t.IsTrusted() << " date=" << t.GetIssueDate()
        << " oem=" << t.GetOemUniqueId() << " boot=" << t.GetBootFlashSignature()
        << " processor=" << t.GetProcessorType() << " qsm=" << t.GetQsmSaveStateFlashSignature() << ","
        << t.GetQsmSaveStateFlashEntryAddress() << "," << t.GetQsmSaveStateBackupEntryAddress() << "\n";
    // The lists in the BLF reader's dump form (numbers in hexadecimal).
    out << std::hex << std::uppercase;
    DumpImages(out, t.GetImageList());
    DumpEraseOnlyAreas(out, info.EraseOnlyAreas);
    DumpEmmcLists(out, info.EmmcImageLists);
    DumpNandLists(out, info.NandImageLists);
    out << std::dec << std::nouppercase;
    DumpPackages(out, t, true);
    DumpKeys(out, t, true);
    out << ErdText(t);
    return Relative(out.str(), folder);
}

std::string Relative(std::string text, const std::string& dir)
{
    // An empty string is found at position 0 every time, so without this return the loop below
    // would never end.
    if (dir.empty())
        return text;
    // Replaces one match a round until none is left: with dir "/tmp/a", the text "/tmp/a/x.bin"
    // becomes "<dir>/x.bin".
    for (size_t at; (at = text.find(dir)) != std::string::npos;)
        text.replace(at, dir.size(), "<dir>");
    return text;
}

}  // namespace it::blfdump
