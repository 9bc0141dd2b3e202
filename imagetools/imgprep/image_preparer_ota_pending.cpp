// OTA packages are not part of this build yet: both pipelines refuse with
// one line, so the web-upgrade entries report a clear failure.
#include "imagetools/base/log.h"
#include "imagetools/imgprep/image_preparer.h"

bool CImagePreparer::DoPlateforgefileforWebUpgrade(const std::string& /*blfPath*/, const std::string& /*splitSize*/,
                                                   const std::string& /*oldFolder*/,
                                                   const std::string& /*newFolder*/)
{
    PrintErrorLog("OTA packages are not supported by this build.\n");
    return false;
}

bool CImagePreparer::DoPlateforgefileforWebUpgrade(const std::string& /*blfPath*/, const std::string& /*splitSize*/,
                                                   const std::string& /*oldFolder*/, const std::string& /*newFolder*/,
                                                   int /*fragmentSize*/, int /*unused*/, bool /*nearSearch*/)
{
    PrintErrorLog("OTA packages are not supported by this build.\n");
    return false;
}
