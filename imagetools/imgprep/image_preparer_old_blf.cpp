// Old-platform BLFs. Their conversion into the current format is not part of
// this library yet: such a BLF is refused with a message.
#include "imagetools/base/log.h"
#include "imagetools/imgprep/image_preparer.h"

bool CImagePreparer::ConvertOldBlf2New(const std::string& blfPath)
{
    PrintErrorLog("Converting the old-format BLF %s is not supported\n", blfPath.c_str());
    return false;
}
