// The dialogs the editor dialogs open, from a script: each expected call
// names its dialog and a step that edits what the dialog was given (as a
// user would) and says how it closed. A dialog out of turn fails the test
// and is cancelled.
#pragma once

#include "burnhold/editors/core/editor_ports.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace bhtest {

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
    void ExpectReservedData(DescriptorStep step) { Add("ReservedData", std::move(step)); }
    void ExpectReservedPackage(ReservedPackageStep step) { Add("ReservedPackage", std::move(step)); }
    void ExpectNeraPackage(NeraPackageStep step) { Add("NeraPackage", std::move(step)); }
    void ExpectNeraField(NeraFieldStep step) { Add("NeraField", std::move(step)); }
    DialogResult ReservedData(CTimDescriptor& descriptor) override
    {
        return Run<DescriptorStep>("ReservedData", descriptor);
    }
    DialogResult ReservedPackage(const std::string& processorType, CReservedPackageData& package) override
    {
        return Run<ReservedPackageStep>("ReservedPackage", processorType, package);
    }
    DialogResult NeraPackage(CReservedPackageData& package) override
    {
        return Run<NeraPackageStep>("NeraPackage", package);
    }
    DialogResult NeraField(NeraFieldTexts& texts) override { return Run<NeraFieldStep>("NeraField", texts); }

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
        m_label = " " + title;
        return Run<PublicWordsStep>("PublicKeyWords", component, title, key);
    }
    DialogResult PrivateKeyWords(const std::string& title, CDigitalSignature& signature) override
    {
        m_label = " " + title;
        return Run<PrivateWordsStep>("PrivateKeyWords", title, signature);
    }

private:
    using AnyStep = std::variant<FlashImageStep, NandStep, EmmcStep, EraseStep, UploadStep, DescriptorStep, KeyStep,
                                 PublicWordsStep, PrivateWordsStep, ReservedPackageStep, NeraPackageStep,
                                 NeraFieldStep>;
    struct Step {
        std::string dialog;
        AnyStep run;
    };
    template <class Kind>
    void Add(const char* dialog, Kind step)
    {
        m_steps.push_back({dialog, AnyStep(std::in_place_type<Kind>, std::move(step))});
    }
    template <class Kind, class... Args>
    DialogResult Run(const std::string& dialog, Args&&... args)
    {
        opened.push_back(dialog + m_label);
        m_label.clear();
        if (m_steps.empty() || m_steps.front().dialog != dialog) {
            ADD_FAILURE() << "unexpected dialog: " << dialog
                          << (m_steps.empty() ? std::string() : " (expected " + m_steps.front().dialog + ")");
            return DialogResult::Cancel;
        }
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        return std::get<Kind>(step.run)(std::forward<Args>(args)...);
    }

    std::deque<Step> m_steps;
    std::string m_label;
};

}  // namespace bhtest
