/*
 * Implements the two interfaces through which the BLF frame and the presenters open dialogs
 * without knowing Qt. The child launcher holds the shared collaborators and the parent widget and
 * packs the collaborators, together with itself, into the EditorServices a presenter receives;
 * that is how one dialog comes to open another. The frame launcher holds just a reference to the
 * child launcher and asks it for parent and services at launch. So the child launcher is made
 * first and must live longer.
 */
#pragma once

// The Qt launchers of the BLF editor dialogs: QtDialogLauncher for the
// dialogs the BLF frame opens, QtChildDialogLauncher for those other
// dialogs open. Each makes the dialog's presenter over what it is given
// and runs the dialog modally.

#include "burnhold/core/ports.h"
#include "burnhold/editors/core/editor_ports.h"

class QWidget;

// Owns none of what it points to. The prompter, the file chooser, the samples if given and the
// parent widget must stay alive for as long as a dialog can be launched from here.
class QtChildDialogLauncher : public ChildDialogLauncher {
public:
    // `samples` may be null (the sample buttons then say so).
    QtChildDialogLauncher(bhctl::Prompter& prompter, bhctl::FileChooser& files, const SampleKeyWords* samples,
                          QWidget* parent = nullptr)
        : m_prompter(prompter), m_files(files), m_samples(samples), m_parent(parent)
    {
    }
    // Counts from the next launch on, because the parent is read when a dialog is opened; a dialog
    // already running keeps the parent it was given. The dialogs of QtDialogLauncher follow as
    // well, since they ask Parent() of this object. With null, dialogs open without a parent
    // widget.
    void SetParent(QWidget* parent) { m_parent = parent; }
    QWidget* Parent() const { return m_parent; }
    // Packed anew on each call from the current members. Passing *this is what lets a presenter
    // open nested dialogs, so the bundle must not be used after this launcher is gone.
    EditorServices Services() { return EditorServices{m_prompter, m_files, *this, m_samples}; }

    // The classic reserved data (reserved_dialogs.cpp).
    DialogResult ReservedData(CTimDescriptor& descriptor) override;
    DialogResult ReservedPackage(const std::string& processorType, CReservedPackageData& package) override;
    DialogResult NeraPackage(CReservedPackageData& package) override;
    DialogResult NeraField(NeraFieldTexts& texts) override;

    DialogResult FlashImage(OwnedImageList& images, CImageDescription& image,
                            const std::vector<std::string>& choices) override;
    DialogResult NandImageConfig(std::string& signature, NandIdImageList& entry,
                                 const std::vector<std::string>& choices,
                                 const std::vector<std::string>& idsInUse) override;
    DialogResult EmmcImageConfig(EmmcImageList& entry, const std::vector<std::unique_ptr<EmmcImageList>>& lists,
                                 const std::vector<std::string>& choices) override;
    DialogResult EraseArea(const BlfInfo& info, EraseAreaFields& fields) override;
    DialogResult UploadArea(const BlfFrameState& frame, UploadAreaFields& fields) override;
    DialogResult KeyList(CTimDescriptor& descriptor) override;
    DialogResult Key(const CTimDescriptor& descriptor, EditedKey& key) override;
    DialogResult DigitalSignature(CTimDescriptor& descriptor) override;
    DialogResult PublicKeyWords(PublicComponent component, const std::string& title, EditedKey& key) override;
    DialogResult PrivateKeyWords(const std::string& title, CDigitalSignature& signature) override;

    // Extended reserved data (erd_launcher.cpp).
    DialogResult ExtReservedDataPackage(const CTimDescriptor& descriptor, const std::string& name,
                                        CExtendedReservedData& working, bool locked,
                                        const std::string& processorType, ErdSlot& slot, CErdBase* parent) override;
    DialogResult ConsumerPackage(const CTimDescriptor& descriptor, CConsumerID& package) override;
    DialogResult ImageMapsPackage(const CTimDescriptor& descriptor, CImageMaps& package) override;
    DialogResult InitializationPackage(const CTimDescriptor& descriptor, CErdBase& package) override;
    DialogResult PackageField(bool insert, const std::string& name, int& row,
                              const std::vector<std::string>* fieldNames, std::vector<CoreRecord>& records) override;
    DialogResult ImageMapInfo(CImageMapInfo& entry) override;
    DialogResult Instructions(std::vector<CInstruction>& script) override;
    DialogResult Instruction(CInstruction& instruction) override;
    DialogResult Operations(CErdBase& operations) override;

private:
    bhctl::Prompter& m_prompter;
    bhctl::FileChooser& m_files;
    // Handed on as it is, null included, so code that takes it from EditorServices has to test it
    // before use.
    const SampleKeyWords* m_samples;
    QWidget* m_parent;
};

class QtDialogLauncher : public DialogLauncher {
public:
    // Keeps a reference, not a copy: the child launcher must outlive this object.
    explicit QtDialogLauncher(QtChildDialogLauncher& children) : m_children(children) {}

    DialogResult EditImage(const std::string& title, BlfFrameState& frame, CImageDescription& image,
                           std::string& imageSizeToHash) override;
    DialogResult GeneralConfig(int mode, int platformType, bool anyNandConfig, BlfSettings& settings) override;
    // "Tim configurations" (reserved_dialogs.cpp).
    DialogResult TimHeader(BlfFrameState& frame) override;
    DialogResult EraseOnly(BlfFrameState& frame) override;
    DialogResult SkipBlock(BlfFrameState& frame) override;
    DialogResult MultiNandConfig(std::vector<std::unique_ptr<NandImageList>>& lists,
                                 const std::vector<std::string>& candidateIds) override;
    DialogResult MultiEmmcConfig(std::vector<std::unique_ptr<EmmcImageList>>& lists,
                                 const std::vector<std::string>& candidateIds) override;
    DialogResult Upload(BlfFrameState& frame) override;
    DialogResult JtagEnabled(BlfFrameState& frame, std::string& jtagKeyFilePath) override;

private:
    // Source of both parent and services. Neither is cached here, so a SetParent on the child
    // launcher needs no matching call on this class.
    QtChildDialogLauncher& m_children;
};
