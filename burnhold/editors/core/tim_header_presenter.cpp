/*
 * Runs the TIM header dialog as edits on m_working, a copy of the frame's descriptor made in Init,
 * which has to run before the other handlers. A field handler writes one change from the dialog's
 * state into the copy, and RefreshControls then rebuilds the shown state from it. The key list,
 * signature and reserved data dialogs get a further copy, which replaces the working one only when
 * accepted and changed. Nothing reaches the frame before OnOk.
 */
#include "burnhold/editors/core/tim_header_presenter.h"

#include "burnhold/core/blf_frame_state.h"

#include "imagetools/base/text_utils.h"
#include "imagetools/base/tim_lib.h"
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/blf/blf_parser.h"
#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr const char* kDefaultVersion = "0x030201";
constexpr const char* kDefaultIssueDate = "0x08042008";
constexpr const char* kDefaultOemId = "0xFEDCBA98";
constexpr const char* kZeroWord = "0x00000000";

// The length test comes first because std::equal reads as many characters of text as prefix has.
// The casts are needed because toupper is undefined for negative char values.
bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return prefix.size() <= text.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
}

// Overwrites the words but keeps their number, so a list of 32 words stays 32 words long.
void Zero(WordList& words)
{
    std::fill(words.begin(), words.end(), std::string(kZeroWord));
}

// The signature and DTIM key sections of a key file, read as the BLF
// reader reads them from a BLF. False when either cannot be read; the
// library's message has then been shown.
bool ReadKeyFile(bhctl::Prompter& prompter, const std::string& path, CBlfParser& parser)
{
    try {
        return parser.ParseDSAInfoFromFile(path) && parser.ParseDtimKeyInfoFromFile(path);
    } catch (const CZMRBHDexception& error) {
        prompter.Show(error.GetMessage(), {}, bhctl::BoxIcon::None);
        return false;
    }
}

}  // namespace

const std::vector<TimHeaderPresenter::FlashSignature>& TimHeaderPresenter::FlashSignatures()
{
    // RefreshControls finds an entry by its value and OnSignatureChosen takes one by its index.
    // Values therefore have to be unique: with a repeated one, choosing the later entry would jump
    // back to the earlier.
    static const std::vector<FlashSignature> signatures = {
        {"Default_Flash Probe", 0x00000000}, {"HSI1", 0x48534901},
        {"x16 OneNAND", 0x4E414E02},         {"XIP Flash x16", 0x58495003},
        {"x16 NAND Hamming", 0x4E414E04},    {"x16 XIP SIBLEY", 0x58495005},
        {"NAND x8 Hamming", 0x4E414E06},     {"SDMMC Flash Opt0", 0x4D4D4307},
        {"SDMMC Flash Opt1", 0x4D4D4308},    {"SDMMC Flash Opt2", 0x4D4D4309},
        {"SPI Flash", 0x5350490A},           {"SDMMC Flash Opt3", 0x4D4D430B},
        {"SDMMC Flash Opt4", 0x4D4D430C},    {"x16 NAND BCH", 0x4E414E0D},
        {"x8 NAND BCH", 0x4E414E0E},         {"CS1 XIP FLASH", 0x5849500F},
        {"NAND X16 BCH OPT1", 0x4E414E10},   {"NAND X8 BCH OPT1", 0x4E414E11},
        {"NAND X16 NO ECC", 0x4E414E12},     {"NAND X8 NO ECC", 0x4E414E13},
        {"SDIO_BUS", 0x53444914},            {"BOOT SPI", 0x53504917},
        {"SPI NAND", 0x5350491A},            {"SPI QSPI_FLASH", 0x5350491B},
        {"QSPI_NAND_FLASH", 0x5350491C},
    };
    return signatures;
}

const std::vector<std::string>& TimHeaderPresenter::Processors()
{
    // The order matters to the prefix search in RefreshControls: a name has to stand before longer
    // names that begin with it. VESTAM (3) comes before VESTAMU (10) and VESTAQ (7) before
    // VESTAQ_A0 (11); the other way round, choosing the short name would show the long one.
    static const std::vector<std::string> processors = {
        "ORMONDx", "VESTAE",  "VESTAL",    "VESTAM", "VESTAN", "VESTAP", "VESTAK", "VESTAQ", "VESTAR",
        "VESTAS",  "VESTAMU", "VESTAQ_A0", "VESTAT", "VESTAU", "VESTAV", "VESTAW", "VESTAY"};
    return processors;
}

TimHeaderPresenter::TimHeaderPresenter(EditorServices services, BlfFrameState& frame)
    : m_services(services), m_frame(frame)
{
    // RefreshControls reads this flag but does not set it, so the frame's value stands until the
    // user clicks.
    m_state.trusted = frame.trusted;
}

void TimHeaderPresenter::Init()
{
    // Entries 8 and 3, "SDMMC Flash Opt1" and "VESTAM", stay shown when the TIM's signature
    // matches no entry or its processor text is empty.
    m_state.signatureIndex = 8;
    m_state.processorIndex = 3;
    m_working = m_frame.timDescriptor;
    m_eraseAll = false;
    // The first four platform codes have no DTIM.
    m_state.dtimKeysEnabled = m_frame.blfInfo.PlatformType >= 4;
    RefreshControls();
}

void TimHeaderPresenter::RefreshControls()
{
    // Defaults are shown only: an empty field stays empty in the TIM until
    // the user edits it.
    const auto shown = [](const std::string& text, const char* fallback) {
        return text.empty() ? std::string(fallback) : text;
    };
    m_state.version = shown(m_working.GetTimVersion(), kDefaultVersion);
    m_state.issueDate = shown(m_working.GetIssueDate(), kDefaultIssueDate);
    m_state.oemId = shown(m_working.GetOemUniqueId(), kDefaultOemId);
    const uint32_t signature = CTimLib::ParseNumber(m_working.GetBootFlashSignature());
    const auto& signatures = FlashSignatures();
    const auto match = std::find_if(signatures.begin(), signatures.end(),
                                    [signature](const FlashSignature& s) { return s.value == signature; });
    // Without a match the former entry stays selected, while the signature text below still shows
    // what the TIM holds.
    if (match != signatures.end())
        m_state.signatureIndex = static_cast<int>(match - signatures.begin());
    m_state.signature = m_working.GetBootFlashSignature();
    m_state.processorText = m_working.GetProcessorType();
    // The first entry that begins with the text (in any case); the text
    // itself when none does. An empty text leaves the entry shown.
    if (!m_state.processorText.empty()) {
        const auto& processors = Processors();
        // The entry has to begin with the text, not the text with the entry: "vesta" finds VESTAE
        // at index 1, while "VESTAX" finds none and gives -1.
        const auto found = std::find_if(processors.begin(), processors.end(), [this](const std::string& p) {
            return StartsWithNoCase(p, m_state.processorText);
        });
        m_state.processorIndex = found == processors.end() ? -1 : static_cast<int>(found - processors.begin());
    }
    m_state.timKeysEnabled = m_state.trusted;
}

void TimHeaderPresenter::OnVersionEdited()
{
    // Only the edited field is stored, so defaults shown in the other fields do not slip into the
    // TIM. A cleared field is stored empty and shows its default again after the refresh.
    m_working.SetTimVersion(m_state.version);
    RefreshControls();
}

void TimHeaderPresenter::OnIssueDateEdited()
{
    m_working.SetIssueDate(m_state.issueDate);
    RefreshControls();
}

void TimHeaderPresenter::OnOemIdEdited()
{
    m_working.SetOemUniqueId(m_state.oemId);
    RefreshControls();
}

void TimHeaderPresenter::OnSignatureEdited()
{
    m_working.SetBootFlashSignature(m_state.signature);
    RefreshControls();
}

void TimHeaderPresenter::OnSignatureChosen(int index)
{
    const auto& signatures = FlashSignatures();
    if (index < 0 || index >= static_cast<int>(signatures.size()))
        return;
    m_state.signatureIndex = index;
    // The number is stored as text, which the refresh parses back to find the same entry.
    m_working.SetBootFlashSignature(CTimLib::ToHex32String(signatures[static_cast<size_t>(index)].value));
    RefreshControls();
}

void TimHeaderPresenter::OnProcessorChosen(int index)
{
    const auto& processors = Processors();
    if (index < 0 || index >= static_cast<int>(processors.size()))
        return;
    m_working.SetProcessorType(processors[static_cast<size_t>(index)]);
    RefreshControls();
}

void TimHeaderPresenter::OnTrustedClicked()
{
    m_working.SetTrusted(m_state.trusted);
    RefreshControls();
}

void TimHeaderPresenter::OnKeys()
{
    CTimDescriptor copy(m_working);
    // Cancel needs no undo, since the dialog worked on its own copy. This test asks for changed
    // keys, where the two handlers below ask for any change.
    if (m_services.children.KeyList(copy) == DialogResult::Ok && copy.IsKeysChanged())
        m_working = copy;
    RefreshControls();
}

void TimHeaderPresenter::OnDigitalSignature()
{
    CTimDescriptor copy(m_working);
    if (m_services.children.DigitalSignature(copy) == DialogResult::Ok && copy.IsChanged())
        m_working = copy;
    RefreshControls();
}

void TimHeaderPresenter::OnReservedData()
{
    CTimDescriptor copy(m_working);
    if (m_services.children.ReservedData(copy) == DialogResult::Ok && copy.IsChanged()) {
        m_working = copy;
        const auto& packages = m_working.GetReservedDataList();
        // One package whose name contains "ERSA" is enough. The flag waits in the presenter until
        // OnOk, so cancelling this dialog leaves the frame's erase mode alone.
        if (std::any_of(packages.begin(), packages.end(),
                        [](const auto& package) { return Contains(package->GetPackageName(), "ERSA"); }))
            m_eraseAll = true;
    }
    RefreshControls();
}

void TimHeaderPresenter::ResetSigningKey()
{
    // A TIM without a signature key has nothing to reset, and the dialog is left as it is.
    CKey* key = m_working.GetDigitalSignature().GetKey();
    if (key == nullptr)
        return;
    const uint32_t algorithm = key->GetEncryptAlgorithmIdValue();
    // An ECC key is zeroed only with algorithm id 5 or 6; with another id it goes on to the RSA
    // cast instead of being cleared here.
    if (auto* ecc = dynamic_cast<CECCKey*>(key); ecc && (algorithm == 5 || algorithm == 6)) {
        Zero(ecc->CompXList());
        Zero(ecc->PrivateKeyList());
        Zero(ecc->CompYList());
    } else if (auto* rsa = dynamic_cast<CRSAKey*>(key)) {
        Zero(rsa->PublicExponentList());
        Zero(rsa->ModulusList());
        Zero(rsa->PrivateKeyList());
    } else {
        return;
    }
    // The words were overwritten directly in the key's lists, so the key is marked as changed
    // here. The paths that zeroed nothing have returned before.
    key->SetChanged(true);
    RefreshControls();
}

void TimHeaderPresenter::OnResetKey()
{
    // An answer other than Yes keeps the key.
    if (m_services.prompter.Ask(kResetKeyQuestion, {}, bhctl::BoxIcon::Warning, false) != bhctl::BoxAnswer::Yes)
        return;
    ResetSigningKey();
}

void TimHeaderPresenter::OnResetKeyUnasked()
{
    ResetSigningKey();
}

void TimHeaderPresenter::OnBrowseKeyFile()
{
    if (auto chosen = m_services.files.ChooseOpen({}, m_state.keyFilePath, "Text Files (*.txt);;All Files(*.*) (*)"))
        m_state.keyFilePath = *chosen;
}

void TimHeaderPresenter::OnImportKeys()
{
    if (m_state.keyFilePath.empty()) {
        m_services.prompter.Show(kChooseKeyFile, {}, bhctl::BoxIcon::None);
        return;
    }
    CBlfParser parser;
    // The sections name their key size as this TIM's version does; a
    // parser without a version would look for the old name only and refuse
    // every key file written with the new one.
    parser.GetTimDescriptor().GetTimHeader().Version = m_working.GetTimHeader().Version;
    // A file that cannot be read ends the import before the working copy is touched.
    if (!ReadKeyFile(m_services.prompter, m_state.keyFilePath, parser))
        return;
    CTimDescriptor& read = parser.GetTimDescriptor();
    // A TIM without a DTIM key does not gain one from the file. The key is cloned because the
    // parser, and the descriptor it holds, end with this method. When the file yields no DTIM key,
    // the working copy's becomes null.
    if (m_working.GetDtimKey() != nullptr)
        m_working.DtimKey() = read.GetDtimKey() ? read.GetDtimKey()->Clone() : nullptr;
    m_working.SetDigitalSignature(read.GetDigitalSignature());
}

OkAnswer TimHeaderPresenter::OnOk()
{
    // Without a signature key, the frame's trusted flag and the key size in the DS record keep
    // their values.
    if (m_working.GetDigitalSignature().GetKey() != nullptr) {
        m_frame.trusted = m_working.IsTrusted();
        m_working.GetDsRecord().KeySize() = m_working.GetDigitalSignature().GetKeySize();
    }
    // The image list shows the frame's image objects: they stay, and the
    // working copy's copies of them go.
    ImageList kept;
    // The images are swapped out before the assignment below, which would otherwise overwrite the
    // frame's list.
    kept.swap(m_frame.timDescriptor.GetImageList());
    m_working.GetImageList().clear();
    m_frame.timDescriptor = m_working;
    for (auto& image : kept)
        m_frame.timDescriptor.GetImageList().push_back(std::move(image));
    *m_frame.blfInfo.TimDescriptor = m_working;
    if (m_eraseAll) {
        m_frame.eraseMode = 1;
        m_frame.blfInfo.Erase_All_Flash = 1;
    }
    // This comes after the assignment, so the view redraws from the new descriptor. The frame may
    // have no view.
    if (m_working.GetExtendedReservedData().IsImageMapsChanged() && m_frame.view != nullptr)
        m_frame.view->RefreshDtimItems();
    return OkAnswer::Accept;
}
