#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imagetools/base/staged_file.h"
#include "imagetools/base/unique_file.h"

class CImageDescription;

// Flash families the rom-copy writer knows.
enum FlashFamilyCode : uint32_t {
    kFlashFamilyNand = 0,
    kFlashFamilyOneNand = 1,
    kFlashFamilyEmmc = 2,
    kFlashFamilySpiNor = 3,
    kFlashFamilyOther = 4,
};

// The flash type code of a boot flash signature text (exact match), 255
// when the text is not one of the known signatures.
uint32_t FlashTypeCodeOfSignature(const std::string& signature);

// One output file of the writer. Bytes are written at explicit offsets; the
// file appears under its name only on Commit(), so a failed run leaves no
// half-written image (and an older file stays as it was). Tests replace it
// to look at outputs too large to keep.
class CRomImageFile {
public:
    virtual ~CRomImageFile() = default;
    virtual bool Open(const std::string& path);
    virtual bool WriteAt(const void* data, uint64_t size, uint64_t offset);
    // Copies `length` bytes of the open descriptor `inFd` from `inOffset`;
    // the bytes copied (fewer when the input ended), -1 after an error.
    virtual int64_t CopyAt(int inFd, uint64_t inOffset, uint64_t length, uint64_t offset);
    // The descriptor written by the sparse expander; -1 when there is none.
    virtual int Descriptor() const { return m_file.Descriptor(); }
    // Sets the file's length; bytes never written read as zeros.
    virtual bool SetLength(uint64_t length);
    virtual bool Commit() { return m_file.Commit(); }
    virtual void Discard() { m_file.Discard(); }

private:
    CStagedFile m_file;
};

// Writes the rom-copy images an offline programmer copies onto a device
// byte for byte: a NAND image of page records (data, then spare with the
// controller's ECC), one image per eMMC partition (zero gaps, sparse images
// expanded) or a SPI-NOR image (0xFF gaps). Images are streamed; nothing
// holds a whole image in memory. It reorders its list of image pointers but
// never owns the images.
class CFlashImageDumper {
public:
    using OutputFactory = std::function<std::unique_ptr<CRomImageFile>()>;
    // An image file opened for reading, with its real length.
    struct ImageInput {
        UniqueFile file;
        uint64_t length = 0;
        int Fd() const { return fileno(file.get()); }
    };

    CFlashImageDumper(const std::vector<CImageDescription*>& images, const std::string& outputPath);
    ~CFlashImageDumper();
    CFlashImageDumper(const CFlashImageDumper&) = delete;
    CFlashImageDumper& operator=(const CFlashImageDumper&) = delete;

    // NAND and ONENAND: family by its exact name, flash type from the boot
    // flash signature, page and spare sizes.
    void Configure(const std::string& flashFamily, const std::string& bootFlashSignature, uint32_t pageSize,
                   uint32_t spareSize);
    void SetFlashFamily(uint32_t code, const std::string& name)
    {
        m_flashFamilyCode = code;
        m_flashFamily = name;
    }
    void SetEmmcUserAreaSize(uint64_t size) { m_emmcSize = size; }
    void SetOutputFactory(OutputFactory factory) { m_outputFactory = std::move(factory); }

    bool Dump();

    // A flash byte address as an offset in the NAND image of page records.
    uint64_t ToRawOffset(uint64_t address) const;

    // Stable sort by ascending flash address.
    static void SortByFlashAddress(std::vector<CImageDescription*>& images);
    // Erase sizes and overlaps of the images of each partition, disabled
    // images counted.
    static bool CheckImageLayout(const std::vector<CImageDescription*>& images);

private:
    class NandPageStream;

    bool DumpNand();
    bool DumpEmmc();
    bool DumpSpiNor();
    bool CheckNandGeometry() const;
    using ImageWriter = std::function<bool(CImageDescription&)>;
    // Each enabled image by its file type: RAW and LZMA as they are, the
    // LZMA kinds compressed first, YAFFS where the flash has a writer for it.
    bool WriteEachImage(const ImageWriter& writeRaw, const ImageWriter& writeYaffs);
    bool WriteNandImages(CRomImageFile& out);
    // The 0xFF fill up to the image's page record, and its file opened.
    bool StartNandImage(NandPageStream& stream, const CImageDescription& image, ImageInput& input);
    bool WriteNandRawImage(NandPageStream& stream, CImageDescription& image);
    bool WriteNandYaffsImage(NandPageStream& stream, CImageDescription& image);
    bool WriteEmmcPartition(const std::vector<CImageDescription*>& images, CRomImageFile& out);
    bool WriteRawImageToEmmcFlashMirc(CImageDescription& image, CRomImageFile& out, const std::string& outName);
    bool WriteSpiNorImages(CRomImageFile& out);
    bool WriteSpiNorImage(CImageDescription& image, CRomImageFile& out);
    bool CompressImage(CImageDescription& image);
    bool FillSpiNor(CRomImageFile& out, uint64_t upto);
    std::unique_ptr<CRomImageFile> NewOutput() const;
    // The NAND or SPI-NOR output: staged, written, then renamed into place.
    bool WriteOutputFile(const std::function<bool(CRomImageFile&)>& write);
    const std::string& TempFolder();

    std::vector<CImageDescription*> m_images;
    std::string m_outputPath;
    uint32_t m_pageSize = 0;
    uint32_t m_spareSize = 0;
    uint64_t m_bytesWritten = 0;
    uint32_t m_flashType = 255;
    uint32_t m_flashFamilyCode = kFlashFamilyOther;
    std::string m_flashFamily;
    uint64_t m_emmcSize = 0;
    OutputFactory m_outputFactory;
    // Compressed images are made in a private folder of this run, never
    // beside the user's files; it goes with the writer.
    std::string m_tempFolder;
    unsigned m_tempCount = 0;
};
