// The extended reserved-data dialogs of QtChildDialogLauncher.

#include "burnhold/editors/core/erd_consumer_presenter.h"
#include "burnhold/editors/core/erd_field_presenter.h"
#include "burnhold/editors/core/erd_image_map_presenters.h"
#include "burnhold/editors/core/erd_init_presenters.h"
#include "burnhold/editors/core/erd_instruction_presenters.h"
#include "burnhold/editors/core/erd_operation_presenters.h"
#include "burnhold/editors/core/erd_package_presenter.h"
#include "burnhold/editors/widgets/editor_launchers.h"
#include "burnhold/editors/widgets/erd_dialogs.h"

#include "imagetools/erd/extended_reserved_data.h"

using namespace bheditors;

// The presenter lives on the stack for one modal run, so the references it is given need to
// outlast just this call. The result waits in a local because the slot has to be tidied after the
// dialog closes and before the caller sees the answer.
DialogResult QtChildDialogLauncher::ExtReservedDataPackage(const CTimDescriptor& descriptor, const std::string& name,
                                                           CExtendedReservedData& working, bool locked,
                                                           const std::string& processorType, ErdSlot& slot,
                                                           CErdBase* parent)
{
    ExtPackagePresenter presenter(Services(), descriptor, name, working, locked, processorType, slot, parent);
    const DialogResult result = RunExtPackage(m_parent, presenter);
    // A package created here and not taken is released.
    if (result != DialogResult::Ok)
        slot.created.reset();
    return result;
}

DialogResult QtChildDialogLauncher::ConsumerPackage(const CTimDescriptor& descriptor, CConsumerID& package)
{
    ConsumerPresenter presenter(Services(), descriptor, package);
    return RunConsumer(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::ImageMapsPackage(const CTimDescriptor& descriptor, CImageMaps& package)
{
    ImageMapsPresenter presenter(Services(), descriptor, package);
    return RunImageMaps(m_parent, presenter);
}

// The package arrives as the base type CErdBase, so nothing here depends on its concrete class.
DialogResult QtChildDialogLauncher::InitializationPackage(const CTimDescriptor& descriptor, CErdBase& package)
{
    InitPackagePresenter presenter(Services(), descriptor, package);
    return RunInitPackage(m_parent, presenter);
}

// Built from the arguments alone, without Services(). Both row and records are non-const
// references, so the presenter can hand results back through them.
DialogResult QtChildDialogLauncher::PackageField(bool insert, const std::string& name, int& row,
                                                 const std::vector<std::string>* fieldNames,
                                                 std::vector<CoreRecord>& records)
{
    PackageFieldPresenter presenter(insert, name, row, fieldNames, records);
    return RunPackageField(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::ImageMapInfo(CImageMapInfo& entry)
{
    ImageMapInfoPresenter presenter(Services(), entry);
    return RunImageMapInfo(m_parent, presenter);
}

// No copy of the script is made here, so whether a cancelled run leaves it unchanged rests with
// the presenter.
DialogResult QtChildDialogLauncher::Instructions(std::vector<CInstruction>& script)
{
    InstructionsPresenter presenter(Services(), script);
    return RunInstructions(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::Instruction(CInstruction& instruction)
{
    InstructionPropertyPresenter presenter(Services(), instruction);
    return RunInstructionProperty(m_parent, presenter);
}

// Like PackageField, this presenter is built without Services().
DialogResult QtChildDialogLauncher::Operations(CErdBase& operations)
{
    OperationsPresenter presenter(operations);
    return RunOperations(m_parent, presenter);
}
