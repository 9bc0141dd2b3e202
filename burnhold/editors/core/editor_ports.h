#pragma once

// What the BLF editors' presenters share: how an OK ends, the values a
// child dialog hands back, the launcher of the dialogs that other dialogs
// open, and the services a presenter is given.
//
// A presenter holds the view state of one dialog and runs one method per
// command; its Qt dialog reads its controls into the state before each
// command and shows the state after it. OK answers Accept (the dialog
// closes with OK) or Stay (a refusal was shown; the dialog stays open).

#include "burnhold/controls/core/ports.h"
#include "burnhold/core/ports.h"

#include "imagetools/blf/blf_parser.h"
#include "imagetools/erd/erd_base.h"
#include "imagetools/tim/ecc_key.h"
#include "imagetools/tim/rsa_key.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class CConsumerID;
class CDigitalSignature;
class CExtendedReservedData;
class CImageMapInfo;
class CImageMaps;
class CInstruction;
class CTimDescriptor;
struct CoreRecord;
struct BlfFrameState;
struct BlfInfo;
struct SampleKeyWords;

enum class OkAnswer { Accept, Stay };

// A key being edited, of its real class: an ECDSA key is never handled as
// an RSA key. The key dialogs and the word editors work on one of these.
using EditedKey = std::variant<CRSAKey, CECCKey>;

// The key's common part.
CComponentKey& KeyOf(EditedKey& key);
const CComponentKey& KeyOf(const EditedKey& key);
// A copy of a key of the model by its class; nothing for a key of another
// class (an encrypted key), which no dialog edits.
std::optional<EditedKey> LoadKey(const CKey& key);
// The key as an owned model object of its class.
std::unique_ptr<CKey> OwnedKey(const EditedKey& key);

// One erase-only area as its dialog edits it.
struct EraseAreaFields {
    std::string startAddress;
    std::string eraseSize;
    uint32_t partition = 0;
    bool enable = false;
};

class CReservedPackageData;

// One row of a customised-information package as its field dialog edits
// it.
struct NeraFieldTexts {
    std::string idName;
    std::string value;
    std::string idComment;
    std::string valueComment;
};

// One upload area as its dialog edits it: the texts of its row.
struct UploadAreaFields {
    int typeIndex = 0;  // 0 Flash, 1 DDR
    std::string typeText;
    std::string subType;
    std::string partition;
    std::string offset;
    std::string dataSize;
    std::string outputFile;
    bool spare = false;
};

// The public components of a key the word editors show: the RSA public
// exponent or ECDSA component X, the RSA modulus or ECDSA component Y.
enum class PublicComponent { ExponentOrX, ModulusOrY };

// The package an "Extended Reserved Data Package" dialog works on: one it
// creates (handed to the opener after OK, released after Cancel) or an
// existing one edited in place and owned by its list. Both empty for a core
// register list.
struct ErdSlot {
    std::unique_ptr<CErdBase> created;
    CErdBase* edited = nullptr;
    CErdBase* Get() const { return created ? created.get() : edited; }
};

// The dialogs that other dialogs open. Each runs its dialog modally on
// what it is given and says how it closed; the Qt form is
// QtChildDialogLauncher, tests script the answers.
class ChildDialogLauncher {
public:
    virtual ~ChildDialogLauncher() = default;

    // ---- Classic reserved data ----------------------------------------------
    // "Reserved Data": the reserved data of `descriptor` (the opener's
    // copy), edited in place.
    virtual DialogResult ReservedData(CTimDescriptor& descriptor) = 0;
    // "Reserved Data Package": `package` (the opener's own) edited in place;
    // `processorType` names the TIM's processor.
    virtual DialogResult ReservedPackage(const std::string& processorType, CReservedPackageData& package) = 0;
    // The customised-information package: `package` (the opener's copy) is
    // rebuilt from the dialog's rows on OK.
    virtual DialogResult NeraPackage(CReservedPackageData& package) = 0;
    // One of its rows: the texts written on OK only.
    virtual DialogResult NeraField(NeraFieldTexts& texts) = 0;

    // ---- Flash configurations ------------------------------------------
    // "Flash Images Property": `image` (in `images`, or about to be added
    // to them) edited in place; `choices` are the image ids offered.
    virtual DialogResult FlashImage(OwnedImageList& images, CImageDescription& image,
                                    const std::vector<std::string>& choices) = 0;
    // One NAND id configuration, edited in place; `signature` is the boot
    // flash signature text in and out; `idsInUse` the NAND ids of the
    // other configurations.
    virtual DialogResult NandImageConfig(std::string& signature, NandIdImageList& entry,
                                         const std::vector<std::string>& choices,
                                         const std::vector<std::string>& idsInUse) = 0;
    // One eMMC size configuration, edited in place; `lists` tells the sizes
    // in use.
    virtual DialogResult EmmcImageConfig(EmmcImageList& entry,
                                         const std::vector<std::unique_ptr<EmmcImageList>>& lists,
                                         const std::vector<std::string>& choices) = 0;

    // ---- Areas ------------------------------------------------------------
    virtual DialogResult EraseArea(const BlfInfo& info, EraseAreaFields& fields) = 0;
    virtual DialogResult UploadArea(const BlfFrameState& frame, UploadAreaFields& fields) = 0;

    // ---- Keys and signature -----------------------------------------------
    // The key list of `descriptor` (the opener's copy), edited in place.
    virtual DialogResult KeyList(CTimDescriptor& descriptor) = 0;
    // One key; `descriptor` gives the TIM version and the keys defined.
    virtual DialogResult Key(const CTimDescriptor& descriptor, EditedKey& key) = 0;
    // The digital signature of `descriptor` (the opener's copy), stored
    // back into it by OK.
    virtual DialogResult DigitalSignature(CTimDescriptor& descriptor) = 0;
    // The word grid of a public component of `key` (the opener's copy).
    virtual DialogResult PublicKeyWords(PublicComponent component, const std::string& title, EditedKey& key) = 0;
    // The word grid of the private key of the signature's key (the
    // opener's copy of the whole signature).
    virtual DialogResult PrivateKeyWords(const std::string& title, CDigitalSignature& signature) = 0;

    // ---- Extended reserved data -------------------------------------------
    // "Extended Reserved Data Package": one entry of `working` (the opener's
    // copy). `name` is the entry's section name when editing ("" to add);
    // `locked` keeps the entry fixed; `parent` is the set package whose
    // child is edited (null at the top level). Core lists are edited in
    // `working`; a package in the slot is edited in place.
    virtual DialogResult ExtReservedDataPackage(const CTimDescriptor& descriptor, const std::string& name,
                                                CExtendedReservedData& working, bool locked,
                                                const std::string& processorType, ErdSlot& slot,
                                                CErdBase* parent) = 0;
    // "Consumer Package": `package` edited in place; Cancel keeps the edits.
    virtual DialogResult ConsumerPackage(const CTimDescriptor& descriptor, CConsumerID& package) = 0;
    // "IMAP Package Dialog": edits a copy; OK assigns it to `package`,
    // Cancel leaves `package` as it was.
    virtual DialogResult ImageMapsPackage(const CTimDescriptor& descriptor, CImageMaps& package) = 0;
    // The initialisation-package dialog of `package`'s type (DDR, GPP, trust
    // zone or vendor DDR initialisation): edits a copy; OK assigns it to
    // `package`, Cancel leaves `package` as it was.
    virtual DialogResult InitializationPackage(const CTimDescriptor& descriptor, CErdBase& package) = 0;
    // "Reserved Data Package Filed": inserts into or edits one record of
    // `records`; `row` is the caller's selected row, corrected here;
    // `fieldNames` may be null.
    virtual DialogResult PackageField(bool insert, const std::string& name, int& row,
                                      const std::vector<std::string>* fieldNames,
                                      std::vector<CoreRecord>& records) = 0;
    // "IMAP Image Info Dialog": edits a copy; OK assigns it to `entry`.
    virtual DialogResult ImageMapInfo(CImageMapInfo& entry) = 0;
    // "Instructions": the script edited in place.
    virtual DialogResult Instructions(std::vector<CInstruction>& script) = 0;
    // "Instruction Property Dialog": edits a copy; OK assigns it.
    virtual DialogResult Instruction(CInstruction& instruction) = 0;
    // The operations of an initialisation package (`operations` is its DDR,
    // GPP or trust-zone operation list): DDR and GPP lists change only on
    // OK, a trust-zone list is edited in place.
    virtual DialogResult Operations(CErdBase& operations) = 0;
};

// What every presenter is given. `samples` is null when the sample key
// words could not be read (the sample buttons then say so).
struct EditorServices {
    bhctl::Prompter& prompter;
    bhctl::FileChooser& files;
    ChildDialogLauncher& children;
    const SampleKeyWords* samples = nullptr;
};

// The ECDSA algorithm names of the key and signature dialogs.
inline constexpr const char* kEcdsa256Name = "ECDSA_256";
inline constexpr const char* kEcdsa521Name = "ECDSA_521";
bool IsEcdsaName(const std::string& algorithm);
// The position of `text` among a list's entries; -1 when it is none of them.
int IndexOfEntry(const std::vector<std::string>& entries, const std::string& text);

// The BLF writes 40-bit flash addresses (its version text names V2.1.0 or
// V2.2.0).
bool Is40BitBlf(const std::string& blfVersion);
// The last part of a path written with either separator.
std::string FileNameOf(const std::string& path);
