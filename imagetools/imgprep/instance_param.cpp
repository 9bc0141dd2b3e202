/*
 * Creates, empties and frees the heap-allocated download parameter record.
 */
#include "imagetools/imgprep/instance_param.h"

void InstanceParam::Release()
{
    for (std::string* path : {&DkbImagePath, &DkbTimPath, &ObmImagePath, &QsmImagePath, &JtagKeyFilePath,
                              &TzImagePath}) {
        path->clear();
        // clear() alone keeps the capacity; this asks for the memory back too.
        path->shrink_to_fit();
    }
    CallbackUser.reset();
    UploadAreas.clear();
    FbfSets.clear();
    CustomPreamble.clear();
}

InstanceParam* AllocInstanceParam()
{
    return new InstanceParam();
}

bool DeleteInstanceParam(InstanceParam* param)
{
    if (param == nullptr)
        return true;
    param->Release();
    delete param;
    return true;
}
