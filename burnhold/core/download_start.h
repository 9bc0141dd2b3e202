#pragma once

// Starting a run from the open BLF: the download parameter record built
// from the frame's options, the upload pieces, the questions asked before
// a production-mode or partial download, the preparation of the download
// files through the tool interface, and the hand-over to the engine.

#include "burnhold/controls/core/ports.h"
#include "imagetools/blf/upload_cfg_parser.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class BlfDocumentState;
struct BlfInfo;
struct InstanceParam;

// The engine as the GUI drives it. The program gives Burnhold's engine;
// tests give a fake that records what it was handed.
class DownloadEngine {
public:
    virtual ~DownloadEngine() = default;
    // True when the engine runs with the record (it copies what it needs).
    virtual bool InitializeBL(const InstanceParam* param) = 0;
    // Stops the run and waits for the engine's threads.
    virtual bool TerminateBL() = 0;
};

namespace downloadstart {

inline constexpr const char* kTempBlfName = "dontAutoSaveTmpBlf.blf";
inline constexpr const char* kPieceSizeZero =
    "The upload piece size is 0: Max_Upload_Split_Size of the blf file is too small, upload can't be started!";
inline constexpr const char* kUnknownFlashFamily =
    "The Flash_Family of the blf file names no known flash, upload can't be started!";

// The upload piece size P: Max_Upload_Split_Size less the room the
// platform's loader needs, in unsigned 32-bit arithmetic (it wraps), rounded
// down to a multiple of 512.
uint32_t UploadPieceSize(uint32_t maxUploadSplitSize, int32_t platformType);

// Appends the pieces of every area to `out`, in order; every record then
// carries the record count (low 8 bits). `offsetsIn512` for BLF versions
// whose offsets count 512-byte units. False, with nothing appended, when P
// is 0 (no area could ever be split into pieces of no bytes).
bool SplitUploadAreas(const std::vector<std::unique_ptr<UploadDataSpec>>& areas, uint32_t pieceSize,
                      bool offsetsIn512, UploadAreaList& out);

// The flash family type of an upload: "SPI-NAND" 4, "NAND" 0, "eMMC" 1,
// "SPI-NOR" 2 (tested in this order); -1 for none of them.
int32_t UploadFlashFamilyType(const std::string& flashFamily);

// The page size handed to the engine: Data_Area_Size (hex or decimal) for
// a NAND flash family, else 0.
uint32_t PageSizeOf(const BlfInfo& info);

struct StartServices {
    bhctl::Prompter& prompter;
    DownloadEngine& engine;
    bool multipleDevices = false;
    bool debugMode = false;
    // Kept by the engine beside its callback for the run; never null, so
    // the callback knows the records are for this program.
    std::shared_ptr<void> callbackUser;
    // Where the temporary BLF goes (the run's download temp folder).
    std::string tempFolder;
};

// Builds the record from the document's frame, prepares what the run needs
// and starts the engine. 1 when the engine runs, else 0. The record never
// outlives the call.
int StartDownload(BlfDocumentState& document, const StartServices& services);

// The image checks and the preparation of the download files into `param`.
// True when ready (or nothing needs preparing).
bool PrepareImages(BlfDocumentState& document, InstanceParam& param, const StartServices& services);

}  // namespace downloadstart
