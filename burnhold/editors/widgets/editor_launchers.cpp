/*
 * Turns each launcher call into a presenter on the stack and one modal run over it. The presenter
 * gets the caller's objects and, where it takes them, the services; the Run function returns once
 * the dialog has closed, so the local presenter outlives its use. The child launcher works with
 * its own parent and services, while the frame launcher borrows both from the child launcher, so a
 * dialog and those nested in it share one prompter and file chooser. A launch stores nothing in
 * the launcher, which lets one launch start another.
 */
#include "burnhold/editors/widgets/editor_launchers.h"

#include "burnhold/core/blf_frame_state.h"
#include "burnhold/editors/core/digital_signature_presenter.h"
#include "burnhold/editors/core/edit_file_presenter.h"
#include "burnhold/editors/core/emmc_config_presenters.h"
#include "burnhold/editors/core/erase_only_presenters.h"
#include "burnhold/editors/core/flash_image_property_presenter.h"
#include "burnhold/editors/core/frame_text_presenters.h"
#include "burnhold/editors/core/general_cfg_presenter.h"
#include "burnhold/editors/core/key_presenters.h"
#include "burnhold/editors/core/key_word_presenters.h"
#include "burnhold/editors/core/nand_config_presenters.h"
#include "burnhold/editors/core/upload_presenters.h"
#include "burnhold/editors/widgets/editor_dialogs.h"

using namespace bheditors;

// ---- Dialogs other dialogs open ----------------------------------------------------

DialogResult QtChildDialogLauncher::FlashImage(OwnedImageList& images, CImageDescription& image,
                                               const std::vector<std::string>& choices)
{
    // Services() carries this launcher, so the presenter can open further dialogs while this one
    // is still running.
    FlashImagePropertyPresenter presenter(Services(), images, image, choices);
    return RunFlashImage(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::NandImageConfig(std::string& signature, NandIdImageList& entry,
                                                    const std::vector<std::string>& choices,
                                                    const std::vector<std::string>& idsInUse)
{
    // Only signature and entry can take the user's changes; choices and idsInUse come in as const.
    NandImgCfgPresenter presenter(Services(), signature, entry, choices, idsInUse);
    return RunNandImgCfg(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::EmmcImageConfig(EmmcImageList& entry,
                                                    const std::vector<std::unique_ptr<EmmcImageList>>& lists,
                                                    const std::vector<std::string>& choices)
{
    // The vector is const, but its unique_ptr elements still give non-const access to the lists
    // they own.
    EmmcImgListPresenter presenter(Services(), entry, lists, choices);
    return RunEmmcImgList(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::EraseArea(const BlfInfo& info, EraseAreaFields& fields)
{
    EditEraseOnlyPresenter presenter(Services(), info, fields);
    return RunEditEraseOnly(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::UploadArea(const BlfFrameState& frame, UploadAreaFields& fields)
{
    // The frame is const here, so what the user enters comes back through fields.
    EditUploadDataPresenter presenter(Services(), frame, fields);
    return RunEditUploadData(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::KeyList(CTimDescriptor& descriptor)
{
    KeysPresenter presenter(Services(), descriptor);
    return RunKeys(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::Key(const CTimDescriptor& descriptor, EditedKey& key)
{
    KeyPresenter presenter(Services(), descriptor, key);
    return RunKey(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::DigitalSignature(CTimDescriptor& descriptor)
{
    DigitalSignaturePresenter presenter(Services(), descriptor);
    return RunDigitalSignature(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::PublicKeyWords(PublicComponent component, const std::string& title,
                                                   EditedKey& key)
{
    // Any component other than ExponentOrX selects the RsaModulus kind. A new PublicComponent
    // value would land there too, unless this choice is widened with it.
    KeyWordsPresenter presenter(component == PublicComponent::ExponentOrX ? KeyWordsPresenter::Kind::PublicKeyExponent
                                                                          : KeyWordsPresenter::Kind::RsaModulus,
                                title, key);
    return RunKeyWords(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::PrivateKeyWords(const std::string& title, CDigitalSignature& signature)
{
    // The two-argument constructor works on a signature and takes no kind; the public key words
    // above use the one with a kind and an EditedKey.
    KeyWordsPresenter presenter(title, signature);
    return RunKeyWords(m_parent, presenter);
}

// ---- Dialogs the BLF frame opens -------------------------------------------------------

DialogResult QtDialogLauncher::EditImage(const std::string& title, BlfFrameState& frame, CImageDescription& image,
                                         std::string& imageSizeToHash)
{
    // The presenter gets blfInfo and the trusted flag, not the whole frame.
    EditFilePresenter presenter(m_children.Services(), frame.blfInfo, frame.trusted, title, image);
    // The result is held in a variable because the presenter still has to be read after the dialog
    // has closed.
    const DialogResult result = RunEditFile(m_children.Parent(), presenter);
    // The hash size is copied out by hand, since the presenter is not given imageSizeToHash. Any
    // result other than Ok leaves the caller's text as it was.
    if (result == DialogResult::Ok)
        imageSizeToHash = presenter.View().hashSize;
    return result;
}

DialogResult QtDialogLauncher::GeneralConfig(int mode, int platformType, bool anyNandConfig, BlfSettings& settings)
{
    GeneralCfgPresenter presenter(m_children.Services(), mode, platformType, anyNandConfig, settings);
    return RunGeneralCfg(m_children.Parent(), presenter);
}

DialogResult QtDialogLauncher::EraseOnly(BlfFrameState& frame)
{
    EraseOnlyPresenter presenter(m_children.Services(), frame.blfInfo);
    return RunEraseOnly(m_children.Parent(), presenter);
}

DialogResult QtDialogLauncher::SkipBlock(BlfFrameState& frame)
{
    // No services are passed, so this presenter gets no prompter, file chooser or child launcher
    // from here.
    SkipBlockPresenter presenter(frame);
    return RunSkipBlock(m_children.Parent(), presenter);
}

DialogResult QtDialogLauncher::MultiNandConfig(std::vector<std::unique_ptr<NandImageList>>& lists,
                                               const std::vector<std::string>& candidateIds)
{
    // The presenter gets the owning vector itself, non-const, so entries can be added, dropped or
    // reordered. Don't hold raw pointers to entries across this call.
    MultiNandConfigPresenter presenter(m_children.Services(), lists, candidateIds);
    return RunMultiNand(m_children.Parent(), presenter);
}

DialogResult QtDialogLauncher::MultiEmmcConfig(std::vector<std::unique_ptr<EmmcImageList>>& lists,
                                               const std::vector<std::string>& candidateIds)
{
    MutlipleEmmcCfgPresenter presenter(m_children.Services(), lists, candidateIds);
    return RunMultiEmmc(m_children.Parent(), presenter);
}

DialogResult QtDialogLauncher::Upload(BlfFrameState& frame)
{
    UploadPresenter presenter(m_children.Services(), frame);
    return RunUpload(m_children.Parent(), presenter);
}

DialogResult QtDialogLauncher::JtagEnabled(BlfFrameState&, std::string& jtagKeyFilePath)
{
    // The presenter works on the key file path alone. The frame parameter is unnamed because the
    // interface asks for it but nothing here reads it.
    JtagEnabledPresenter presenter(m_children.Services(), jtagKeyFilePath);
    return RunJtagEnabled(m_children.Parent(), presenter);
}
