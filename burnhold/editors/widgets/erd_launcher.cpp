// The extended reserved-data dialogs of QtChildDialogLauncher.

#include "burnhold/editors/widgets/editor_launchers.h"

#include "imagetools/erd/extended_reserved_data.h"

DialogResult QtChildDialogLauncher::ExtReservedDataPackage(const CTimDescriptor&, const std::string&,
                                                           CExtendedReservedData&, bool, const std::string&,
                                                           ErdSlot& slot, CErdBase*)
{
    slot.created.reset();
    return DialogResult::Cancel;
}

DialogResult QtChildDialogLauncher::ConsumerPackage(const CTimDescriptor&, CConsumerID&)
{
    return DialogResult::Cancel;
}

DialogResult QtChildDialogLauncher::ImageMapsPackage(const CTimDescriptor&, CImageMaps&)
{
    return DialogResult::Cancel;
}

DialogResult QtChildDialogLauncher::InitializationPackage(const CTimDescriptor&, CErdBase&)
{
    return DialogResult::Cancel;
}

DialogResult QtChildDialogLauncher::PackageField(bool, const std::string&, int&, const std::vector<std::string>*,
                                                 std::vector<CoreRecord>&)
{
    return DialogResult::Cancel;
}

DialogResult QtChildDialogLauncher::ImageMapInfo(CImageMapInfo&)
{
    return DialogResult::Cancel;
}

DialogResult QtChildDialogLauncher::Instructions(std::vector<CInstruction>&)
{
    return DialogResult::Cancel;
}

DialogResult QtChildDialogLauncher::Instruction(CInstruction&)
{
    return DialogResult::Cancel;
}

DialogResult QtChildDialogLauncher::Operations(CErdBase&)
{
    return DialogResult::Cancel;
}
