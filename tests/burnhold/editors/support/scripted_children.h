// The dialogs the editor dialogs open, from a script: each expected call
// names its dialog and a step that edits what the dialog was given (as a
// user would) and says how it closed. A dialog out of turn fails the test
// and is cancelled.
#pragma once

#include "burnhold/editors/core/editor_ports.h"

#include "imagetools/erd/extended_reserved_data.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/instructions.h"

#include <gtest/gtest.h>

#include <any>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace bhtest {

// Stands in for the child dialogs by playing back a first-in, first-out script. An Expect call
// stores a function under a dialog's name; the matching override hands that name and its own
// arguments to Run, which logs the opening, compares the name with the front step and calls the
// stored function. The arguments travel by reference, so what a step writes lands in the caller's
// own objects, and its return value becomes the dialog's result. Steps therefore have to be queued
// before the code under test runs and in the order it opens the dialogs; the destructor reports
// those left over.
class ScriptedChildDialogs : public ChildDialogLauncher {
public:
    using FlashImageStep =
        std::function<DialogResult(OwnedImageList&, CImageDescription&, const std::vector<std::string>& choices)>;
    using NandStep = std::function<DialogResult(std::string& signature, NandIdImageList&,
                                                const std::vector<std::string>& choices,
                                                const std::vector<std::string>& idsInUse)>;
    using EmmcStep = std::function<DialogResult(EmmcImageList&, const std::vector<std::unique_ptr<EmmcImageList>>&,
                                                const std::vector<std::string>& choices)>;
    using EraseStep = std::function<DialogResult(const BlfInfo&, EraseAreaFields&)>;
    using UploadStep = std::function<DialogResult(const BlfFrameState&, UploadAreaFields&)>;
    using DescriptorStep = std::function<DialogResult(CTimDescriptor&)>;
    using KeyStep = std::function<DialogResult(const CTimDescriptor&, EditedKey&)>;
    using PublicWordsStep = std::function<DialogResult(PublicComponent, const std::string& title, EditedKey&)>;
    using PrivateWordsStep = std::function<DialogResult(const std::string& title, CDigitalSignature&)>;

    // The classic reserved data.
    using ReservedPackageStep = std::function<DialogResult(const std::string& processorType, CReservedPackageData&)>;
    using NeraPackageStep = std::function<DialogResult(CReservedPackageData&)>;
    using NeraFieldStep = std::function<DialogResult(NeraFieldTexts&)>;
    // The name given here and the one in the override must be the same text, and the step type
    // must be the same type. A differing name is a test failure; a differing type makes the
    // any_cast in Run throw std::bad_any_cast.
    void ExpectReservedData(DescriptorStep step) { Add("ReservedData", std::move(step)); }
    void ExpectReservedPackage(ReservedPackageStep step) { Add("ReservedPackage", std::move(step)); }
    void ExpectNeraPackage(NeraPackageStep step) { Add("NeraPackage", std::move(step)); }
    void ExpectNeraField(NeraFieldStep step) { Add("NeraField", std::move(step)); }
    // Shares its step type with KeyList and DigitalSignature, so the name alone keeps a step
    // queued for one of them from being run by another.
    DialogResult ReservedData(CTimDescriptor& descriptor) override
    {
        return Run<DescriptorStep>("ReservedData", descriptor);
    }
    // The step writes straight into the caller's package. Nothing is put back when it returns
    // Cancel, so a step that plays a cancelled dialog should leave the package as it found it.
    DialogResult ReservedPackage(const std::string& processorType, CReservedPackageData& package) override
    {
        return Run<ReservedPackageStep>("ReservedPackage", processorType, package);
    }
    DialogResult NeraPackage(CReservedPackageData& package) override
    {
        return Run<NeraPackageStep>("NeraPackage", package);
    }
    DialogResult NeraField(NeraFieldTexts& texts) override { return Run<NeraFieldStep>("NeraField", texts); }

    // Runs when the fixture that holds this object is destroyed, which googletest still counts as
    // part of the test. With two steps queued and one dialog opened, the test gets one failure
    // naming the second.
    ~ScriptedChildDialogs() override
    {
        for (const Step& step : m_steps)
            ADD_FAILURE() << "expected dialog not opened: " << step.dialog;
    }

    void ExpectFlashImage(FlashImageStep step) { Add("FlashImage", std::move(step)); }
    void ExpectNandImageConfig(NandStep step) { Add("NandImageConfig", std::move(step)); }
    void ExpectEmmcImageConfig(EmmcStep step) { Add("EmmcImageConfig", std::move(step)); }
    void ExpectEraseArea(EraseStep step) { Add("EraseArea", std::move(step)); }
    void ExpectUploadArea(UploadStep step) { Add("UploadArea", std::move(step)); }
    void ExpectKeyList(DescriptorStep step) { Add("KeyList", std::move(step)); }
    void ExpectKey(KeyStep step) { Add("Key", std::move(step)); }
    void ExpectDigitalSignature(DescriptorStep step) { Add("DigitalSignature", std::move(step)); }
    void ExpectPublicKeyWords(PublicWordsStep step) { Add("PublicKeyWords", std::move(step)); }
    void ExpectPrivateKeyWords(PrivateWordsStep step) { Add("PrivateKeyWords", std::move(step)); }

    // Extended reserved data.
    using ErdPackageStep = std::function<DialogResult(const CTimDescriptor&, const std::string& name,
                                                      CExtendedReservedData& working, bool locked,
                                                      const std::string& processorType, ErdSlot&, CErdBase* parent)>;
    using ConsumerStep = std::function<DialogResult(const CTimDescriptor&, CConsumerID&)>;
    using ImageMapsStep = std::function<DialogResult(const CTimDescriptor&, CImageMaps&)>;
    using InitPackageStep = std::function<DialogResult(const CTimDescriptor&, CErdBase&)>;
    using FieldStep = std::function<DialogResult(bool insert, const std::string& name, int& row,
                                                 const std::vector<std::string>* fieldNames,
                                                 std::vector<CoreRecord>& records)>;
    using ImageMapInfoStep = std::function<DialogResult(CImageMapInfo&)>;
    using InstructionsStep = std::function<DialogResult(std::vector<CInstruction>&)>;
    using InstructionStep = std::function<DialogResult(CInstruction&)>;
    using OperationsStep = std::function<DialogResult(CErdBase&)>;
    void ExpectExtReservedDataPackage(ErdPackageStep step) { Add("ExtReservedDataPackage", std::move(step)); }
    void ExpectConsumerPackage(ConsumerStep step) { Add("ConsumerPackage", std::move(step)); }
    void ExpectImageMapsPackage(ImageMapsStep step) { Add("ImageMapsPackage", std::move(step)); }
    void ExpectInitializationPackage(InitPackageStep step) { Add("InitializationPackage", std::move(step)); }
    void ExpectPackageField(FieldStep step) { Add("PackageField", std::move(step)); }
    void ExpectImageMapInfo(ImageMapInfoStep step) { Add("ImageMapInfo", std::move(step)); }
    void ExpectInstructions(InstructionsStep step) { Add("Instructions", std::move(step)); }
    void ExpectInstruction(InstructionStep step) { Add("Instruction", std::move(step)); }
    void ExpectOperations(OperationsStep step) { Add("Operations", std::move(step)); }

    // True once the script is used up, and also before anything is queued. It says nothing about
    // refused dialogs: one opened on an empty script fails the test but leaves this true.
    bool Done() const { return m_steps.empty(); }

    // Every dialog opened, in order, with its title where it has one.
    std::vector<std::string> opened;

    DialogResult FlashImage(OwnedImageList& images, CImageDescription& image,
                            const std::vector<std::string>& choices) override
    {
        return Run<FlashImageStep>("FlashImage", images, image, choices);
    }
    DialogResult NandImageConfig(std::string& signature, NandIdImageList& entry, const std::vector<std::string>& choices,
                                 const std::vector<std::string>& idsInUse) override
    {
        return Run<NandStep>("NandImageConfig", signature, entry, choices, idsInUse);
    }
    DialogResult EmmcImageConfig(EmmcImageList& entry, const std::vector<std::unique_ptr<EmmcImageList>>& lists,
                                 const std::vector<std::string>& choices) override
    {
        return Run<EmmcStep>("EmmcImageConfig", entry, lists, choices);
    }
    DialogResult EraseArea(const BlfInfo& info, EraseAreaFields& fields) override
    {
        return Run<EraseStep>("EraseArea", info, fields);
    }
    DialogResult UploadArea(const BlfFrameState& frame, UploadAreaFields& fields) override
    {
        return Run<UploadStep>("UploadArea", frame, fields);
    }
    DialogResult KeyList(CTimDescriptor& descriptor) override { return Run<DescriptorStep>("KeyList", descriptor); }
    DialogResult Key(const CTimDescriptor& descriptor, EditedKey& key) override
    {
        return Run<KeyStep>("Key", descriptor, key);
    }
    DialogResult DigitalSignature(CTimDescriptor& descriptor) override
    {
        return Run<DescriptorStep>("DigitalSignature", descriptor);
    }
    DialogResult PublicKeyWords(PublicComponent component, const std::string& title, EditedKey& key) override
    {
        // Has to be set before Run, which appends it to the log entry: the title "RSA Modulus" is
        // logged as "PublicKeyWords RSA Modulus". The script is matched by the bare name, so a
        // step that cares about the title must check its own argument.
        m_label = " " + title;
        return Run<PublicWordsStep>("PublicKeyWords", component, title, key);
    }
    DialogResult PrivateKeyWords(const std::string& title, CDigitalSignature& signature) override
    {
        m_label = " " + title;
        return Run<PrivateWordsStep>("PrivateKeyWords", title, signature);
    }

    DialogResult ExtReservedDataPackage(const CTimDescriptor& descriptor, const std::string& name,
                                        CExtendedReservedData& working, bool locked,
                                        const std::string& processorType, ErdSlot& slot, CErdBase* parent) override
    {
        // The result is kept instead of returned at once because the slot needs tidying after the
        // step. This also covers the Cancel that Run returns for a dialog out of turn.
        const DialogResult result = Run<ErdPackageStep>("ExtReservedDataPackage", descriptor, name, working, locked,
                                                        processorType, slot, parent);
        // A step may fill slot.created and then return Cancel without the caller receiving the
        // object. Changes to `working` are not undone here.
        if (result != DialogResult::Ok)
            slot.created.reset();  // as the dialog does after Cancel
        return result;
    }
    DialogResult ConsumerPackage(const CTimDescriptor& descriptor, CConsumerID& package) override
    {
        return Run<ConsumerStep>("ConsumerPackage", descriptor, package);
    }
    DialogResult ImageMapsPackage(const CTimDescriptor& descriptor, CImageMaps& package) override
    {
        return Run<ImageMapsStep>("ImageMapsPackage", descriptor, package);
    }
    DialogResult InitializationPackage(const CTimDescriptor& descriptor, CErdBase& package) override
    {
        return Run<InitPackageStep>("InitializationPackage", descriptor, package);
    }
    // `row` and `records` are writable, so a step can both move the position and change the list.
    // `fieldNames` is passed on as it came, and a step has to allow for null if its caller may
    // give none.
    DialogResult PackageField(bool insert, const std::string& name, int& row,
                              const std::vector<std::string>* fieldNames, std::vector<CoreRecord>& records) override
    {
        return Run<FieldStep>("PackageField", insert, name, row, fieldNames, records);
    }
    DialogResult ImageMapInfo(CImageMapInfo& entry) override { return Run<ImageMapInfoStep>("ImageMapInfo", entry); }
    DialogResult Instructions(std::vector<CInstruction>& script) override
    {
        return Run<InstructionsStep>("Instructions", script);
    }
    DialogResult Instruction(CInstruction& instruction) override
    {
        return Run<InstructionStep>("Instruction", instruction);
    }
    DialogResult Operations(CErdBase& operations) override { return Run<OperationsStep>("Operations", operations); }

private:
    // Any step kind: each Expect stores its own function type and Run asks
    // for that type back.
    struct Step {
        std::string dialog;
        // Holds one of the std::function aliases above. Both std::any and std::function need
        // copyable contents, so a step's lambda can't capture a move-only object such as a
        // unique_ptr by value.
        std::any run;
    };
    // Kind is deduced from the argument, which works because the Expect methods pass a parameter
    // already typed as the alias. A bare lambda passed here would be stored under its closure
    // type, and Run's cast would not find it.
    template <class Kind>
    void Add(const char* dialog, Kind step)
    {
        m_steps.push_back({dialog, std::any(std::move(step))});
    }
    // Kind can't be deduced and must be named by the caller. The overrides pass named variables,
    // so Args become references and nothing is copied on the way to the step.
    template <class Kind, class... Args>
    DialogResult Run(const std::string& dialog, Args&&... args)
    {
        // Logged before the check, so a refused dialog shows up in `opened` as well.
        opened.push_back(dialog + m_label);
        // Cleared at once, before the step can open a dialog of its own; otherwise a title would
        // stick to the next entry that has none.
        m_label.clear();
        // Just the front step is looked at, and a mismatch leaves it queued. With "Key" then
        // "KeyList" in the script, opening KeyList first fails and is cancelled, while a later Key
        // still finds its step.
        if (m_steps.empty() || m_steps.front().dialog != dialog) {
            ADD_FAILURE() << "unexpected dialog: " << dialog
                          << (m_steps.empty() ? std::string() : " (expected " + m_steps.front().dialog + ")");
            return DialogResult::Cancel;
        }
        // Taken out of the queue before it runs, because a step may itself open a dialog or queue
        // further steps. Were it still at the front, a nested dialog would be compared with the
        // step already running.
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        return std::any_cast<Kind&>(step.run)(std::forward<Args>(args)...);
    }

    std::deque<Step> m_steps;
    // Title of the dialog about to be run, with a leading space; empty for dialogs without one.
    std::string m_label;
};

}  // namespace bhtest
