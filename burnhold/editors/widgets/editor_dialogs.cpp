/*
 * Shows each presenter's state in a modal dialog and hands the user's input back to it. A dialog
 * class builds its controls in screen order in its constructor, connects user signals to presenter
 * calls and ends with a Push that shows the starting state. Pull copies what the user can change
 * into the presenter's state; Push copies the state back and sets which controls are enabled. The
 * Run functions at the end call the presenter's Init before they construct the dialog, since
 * constructors already read titles, entries and visibility from it. Dialogs hold the presenter by
 * reference, so the edited state is still there after the dialog is gone.
 */
#include "burnhold/editors/widgets/editor_dialogs.h"

#include "burnhold/controls/widgets/edit_list_ctrl.h"
#include "burnhold/controls/widgets/hex_item_edit.h"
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
#include "burnhold/editors/widgets/dialog_kit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableWidget>

#include <fmt/format.h>

namespace bheditors {
namespace {

// Texts are set only when they differ, so a caret in a field being typed
// into stays where it is (line edits and check boxes as the kit shows them).
void ShowText(QLineEdit& edit, const std::string& text)
{
    // Hex fields take this overload too, as they are line edits.
    ShowLineText(edit, text);
}

void ShowText(QPlainTextEdit& edit, const std::string& text)
{
    const QString wanted = Q(text);
    if (edit.toPlainText() != wanted) {
        // setPlainText emits textChanged, which the JTAG dialog treats as typing. Without the
        // block a Push would report an edit the user never made.
        const QSignalBlocker block(edit);
        edit.setPlainText(wanted);
    }
}

// Limits typing to digits but not their number or value, and an empty field passes. The validator
// belongs to the edit and is deleted with it.
void DigitsOnly(QLineEdit& edit)
{
    edit.setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), &edit));
}

// A confirm button that shows a picture instead of a text.
void ShowAsConfirm(QDialog& dialog, int id)
{
    // Finds the button by the name SetOkCancel gave it, so it has to be called after SetOkCancel;
    // before that nothing is found and nothing changes. The callers pass an empty OK text, which
    // leaves the icon alone on the button.
    if (auto* button = dialog.findChild<QPushButton*>(ControlName("ok", id))) {
        button->setIcon(dialog.style()->standardIcon(QStyle::SP_DialogApplyButton));
        button->setToolTip(QStringLiteral("OK"));
    }
}

// Whatever closes the dialog other than accept() counts as Cancel.
DialogResult Run(QDialog& dialog)
{
    return dialog.exec() == QDialog::Accepted ? DialogResult::Ok : DialogResult::Cancel;
}

// Shared by the NAND and the eMMC image lists. Cells are matched to columns by position, so the
// order here must follow the order of the presenters' rows.
const std::vector<Column> kImageColumns = {
    {"Image ID", 70}, {"Flash Entry Addr", 120}, {"Load Addr", 100}, {"Erase Size", 100}, {"Image Path", 260}};

// ---- Image Property ------------------------------------------------------------

class EditFileDialog : public EditorDialog {
public:
    EditFileDialog(QWidget* parent, EditFilePresenter& p) : EditorDialog(parent, QStringLiteral("Image Property")), m_p(p)
    {
        // Editable, so an ID outside the list can be typed; Pull therefore reads the text and not
        // an index.
        m_id = AddCombo("imageId", 1047, QStringLiteral("Image ID:"), true, EditFilePresenter::ImageIdEntries());
        m_type = AddCombo("imageType", 1200, QStringLiteral("Image type:"), false, EditFilePresenter::ImageTypeEntries());
        // The combo needs plain texts, so they are copied out in table order. OnTimIncludedChosen
        // later receives a position in that same order.
        std::vector<std::string> tim;
        for (const auto& entry : EditFilePresenter::TimIncludedEntries())
            tim.push_back(entry.text);
        m_tim = AddCombo("timIncluded", 1324, QStringLiteral("TIMIncluded:"), false, tim);
        // The flash address gets the 40-bit field, the load address the ordinary one.
        m_flash = AddHex("flashEntry", 1048, QStringLiteral("Flash Entry Address :"), true);
        m_load = AddHex("loadAddress", 1038, QStringLiteral("Load Address:"), false);
        m_partition = AddLine("partition", 1040, QStringLiteral("Partition Number:"));
        m_erase = AddLine("eraseSize", 1031, QStringLiteral("Erase Size:"), 10);
        BeginGroup(QStringLiteral("Image Trusted Option"));
        m_trusted = AddCheck("trustedMode", 1032, QStringLiteral("Trusted Mode"));
        m_hash = AddCombo("hashAlgorithm", 1323, QStringLiteral("Hash Algorithm ID:"), true,
                          EditFilePresenter::HashEntries());
        m_hashSize = AddLine("hashSize", 1039, QStringLiteral("Image Size to Hash:"), 10);
        EndGroup();
        BeginGroup(QStringLiteral("Image File Path"));
        m_path = AddText("path", 1049, {});
        AddBeside("browse", 1050, QStringLiteral(" ... "), [this] { m_p.OnBrowse(); });
        EndGroup();
        // clicked comes only from the user, not from the setChecked in Push, so showing the state
        // cannot start this command again. The same holds for activated on the combo below.
        connect(m_trusted, &QCheckBox::clicked, this, [this] { Command([this] { m_p.OnTrustedModeClicked(); }); });
        connect(m_tim, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnTimIncludedChosen(index); }); });
        SetOkCancel([this] { return m_p.OnOk(); });
        setMinimumWidth(460);
        // An empty title keeps the caption given to the base class.
        if (!m_p.View().title.empty())
            setWindowTitle(Q(m_p.View().title));
        Push();
    }

protected:
    void Pull() override
    {
        // The TIMIncluded choice is not read here: its handler passes the chosen index to the
        // presenter directly, and Push shows the result.
        auto& s = m_p.Edit();
        s.imageId = S(m_id->currentText());
        s.imageType = S(m_type->currentText());
        s.flashEntry = S(m_flash->text());
        s.loadAddress = S(m_load->text());
        s.partition = S(m_partition->text());
        s.eraseSize = S(m_erase->text());
        s.trustedMode = m_trusted->isChecked();
        s.hashAlgorithm = S(m_hash->currentText());
        s.hashSize = S(m_hashSize->text());
        s.path = S(m_path->toPlainText());
    }
    void Push() override
    {
        const auto& s = m_p.View();
        // findText gives -1 for an ID that is not in the list, and ShowChoice then puts the ID
        // itself into the edit field. Listed and unlisted IDs thus both stay visible.
        ShowChoice(*m_id, m_id->findText(Q(s.imageId)), s.imageId);
        // This combo is not editable, so a type outside the list shows as no selection.
        ShowChoice(*m_type, m_type->findText(Q(s.imageType)));
        ShowChoice(*m_tim, EditFilePresenter::TimIncludedPosition(s.timIncluded));
        ShowText(*m_flash, s.flashEntry);
        ShowText(*m_load, s.loadAddress);
        ShowText(*m_partition, s.partition);
        ShowText(*m_erase, s.eraseSize);
        ShowChecked(*m_trusted, s.trustedMode);
        ShowChoice(*m_hash, m_hash->findText(Q(s.hashAlgorithm)), s.hashAlgorithm);
        ShowText(*m_hashSize, s.hashSize);
        ShowText(*m_path, s.path);
        // Both hash fields follow one flag in the state, which the presenter can change when
        // Trusted Mode is clicked; the Push after that command applies it.
        m_hash->setEnabled(s.hashEnabled);
        m_hashSize->setEnabled(s.hashEnabled);
    }

private:
    // A reference, so the presenter must outlive the dialog. The Run functions take it from their
    // caller, which keeps it alive for the whole run.
    EditFilePresenter& m_p;
    QComboBox* m_id;
    QComboBox* m_type;
    QComboBox* m_tim;
    bhctl::CHexItemEdit* m_flash;
    bhctl::CHexItemEdit* m_load;
    QLineEdit* m_partition;
    QLineEdit* m_erase;
    QCheckBox* m_trusted;
    QComboBox* m_hash;
    QLineEdit* m_hashSize;
    QPlainTextEdit* m_path;
};

// ---- General configuration --------------------------------------------------------

class GeneralCfgDialog : public EditorDialog {
public:
    // The caption starts empty because the title comes from the presenter and is set further down.
    GeneralCfgDialog(QWidget* parent, GeneralCfgPresenter& p) : EditorDialog(parent, {}), m_p(p)
    {
        m_version = AddLine("blfVersion", 1020, QStringLiteral("Blf Version:"));
        m_version->setReadOnly(true);
        // No entries are offered, so the family is handled purely as text in both directions.
        m_family = AddCombo("flashFamily", 1064, QStringLiteral("Flash Family:"), true, {});
        m_sector = AddLine("sectorSize", 1022, QStringLiteral("FBF Sector Size:"));
        m_sector->setReadOnly(true);
        m_page = AddLine("pageSize", 1023, QStringLiteral("Flash Data Page Size:"));
        m_spare = AddLine("spareSize", 1024, QStringLiteral("Flash Spare Area Size:"));
        m_fbf = AddHex("maxFbfSplit", 1033, QStringLiteral("Max FBF Split Size:"), false);
        m_block = AddHex("blockSize", 1036, QStringLiteral("Flash Block Size:"), false);
        m_nandId = AddLine("nandId", 1035, QStringLiteral("Flash Nand ID:"));
        m_flasher = AddHex("flasherLoad", 1037, QStringLiteral("FlasherLoadAddress:"), false);
        m_ota = AddHex("maxOtaSize", 1038, QStringLiteral("Max OTA Image Size: "), false);
        m_split = AddLine("otaSplitSize", 1039, QStringLiteral("Image Split Size: "));
        SetOkCancel([this] { return m_p.OnOk(); });
        setMinimumWidth(380);
        setWindowTitle(Q(m_p.View().title));
        const auto& s = m_p.View();
        // Hidden controls still exist and take part in Pull and Push, so their values pass through
        // the dialog unchanged by the user.
        Show(m_nandId, s.showNandId);
        Show(m_block, s.showBlockSize);
        Show(m_flasher, s.showFlasherLoad);
        Show(m_ota, s.showOta);
        Show(m_split, s.showOta);
        // AddHex turned hex mode on. When the OTA fields are hidden it goes off again, and this
        // must happen before the Push below puts maxOtaSize into the field.
        if (!s.showOta)
            m_ota->SetHexMode(false);
        Push();
    }

protected:
    void Pull() override
    {
        // The version and sector size fields are read-only and so are not read back.
        auto& s = m_p.Edit();
        s.flashFamily = S(m_family->currentText());
        s.pageSize = S(m_page->text());
        s.spareSize = S(m_spare->text());
        s.maxFbfSplit = S(m_fbf->text());
        s.nandId = S(m_nandId->text());
        s.blockSize = S(m_block->text());
        s.flasherLoad = S(m_flasher->text());
        s.maxOtaSize = S(m_ota->text());
        s.otaSplitSize = S(m_split->text());
    }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowText(*m_version, s.blfVersion);
        // Index -1 makes ShowChoice use the text, the only form the family has here.
        ShowChoice(*m_family, -1, s.flashFamily);
        ShowText(*m_sector, s.sectorSize);
        ShowText(*m_page, s.pageSize);
        ShowText(*m_spare, s.spareSize);
        ShowText(*m_fbf, s.maxFbfSplit);
        ShowText(*m_nandId, s.nandId);
        ShowText(*m_block, s.blockSize);
        ShowText(*m_flasher, s.flasherLoad);
        ShowText(*m_ota, s.maxOtaSize);
        ShowText(*m_split, s.otaSplitSize);
    }

private:
    void Show(QWidget* control, bool shown)
    {
        control->setVisible(shown);
        // The caption goes with its field; otherwise it would stand alone beside an empty cell.
        if (QLabel* label = LabelOf(control))
            label->setVisible(shown);
    }

    GeneralCfgPresenter& m_p;
    QLineEdit* m_version;
    QComboBox* m_family;
    QLineEdit* m_sector;
    QLineEdit* m_page;
    QLineEdit* m_spare;
    bhctl::CHexItemEdit* m_fbf;
    bhctl::CHexItemEdit* m_block;
    QLineEdit* m_nandId;
    bhctl::CHexItemEdit* m_flasher;
    bhctl::CHexItemEdit* m_ota;
    QLineEdit* m_split;
};

// ---- Skip blocks and the JTAG key file ---------------------------------------------

class SkipBlockDialog : public EditorDialog {
public:
    SkipBlockDialog(QWidget* parent, SkipBlockPresenter& p) : EditorDialog(parent, QStringLiteral("Skip Blocks")), m_p(p)
    {
        m_text = AddLine("skipBlocks", 1028, QStringLiteral("Skip Block Number:"));
        BeginGroup(QStringLiteral("Input Description"));
        // Between BeginGroup and EndGroup m_grid is the group's own grid, so each line of help
        // takes the next free row inside the box. The labels have no object names because nothing
        // looks them up.
        for (const char* line : {"Enter skip block number/or seperated numbers by ','", "For Example: ",
                                 "If single skip block number is 1 , type in :1",
                                 "If multi skip blocks number are 1,2,3,20, type in:  1,2,3,5-12"})
            m_grid->addWidget(new QLabel(QLatin1String(line), this), m_grid->rowCount(), 0);
        EndGroup();
        SetOkCancel([this] { return m_p.OnOk(); });
        Push();
    }

protected:
    void Pull() override { m_p.Edit().skipBlocks = S(m_text->text()); }
    void Push() override { ShowText(*m_text, m_p.View().skipBlocks); }

private:
    SkipBlockPresenter& m_p;
    QLineEdit* m_text;
};

class JtagEnabledDialog : public EditorDialog {
public:
    JtagEnabledDialog(QWidget* parent, JtagEnabledPresenter& p)
        : EditorDialog(parent, QStringLiteral("JTAG Enabled Dialog")), m_p(p)
    {
        m_path = AddText("path", 1033, QStringLiteral("key data file:"));
        AddBeside("browse", 1066, QStringLiteral("..."), [this] { m_p.OnBrowse(); });
        // QPlainTextEdit has no signal for user edits alone, so this relies on ShowText blocking
        // textChanged during a Push. It pulls without pushing, so the text is not rewritten while
        // the user types.
        connect(m_path, &QPlainTextEdit::textChanged, this, [this] {
            Pull();
            m_p.OnPathEdited();
        });
        // With cancel id 0 there is no Cancel button. Escape or the window's close button still
        // ends the dialog, and the Run function reports that as Cancel.
        SetOkCancel([this] { return m_p.OnOk(); }, {}, 1074, 0, {});
        ShowAsConfirm(*this, 1074);
        setMinimumWidth(480);
        Push();
    }

protected:
    void Pull() override { m_p.Edit().path = S(m_path->toPlainText()); }
    void Push() override { ShowText(*m_path, m_p.View().path); }

private:
    JtagEnabledPresenter& m_p;
    QPlainTextEdit* m_path;
};

// ---- Erase-only areas -------------------------------------------------------------------

class EraseOnlyDialog : public EditorDialog {
public:
    EraseOnlyDialog(QWidget* parent, EraseOnlyPresenter& p)
        : EditorDialog(parent, QStringLiteral("Erase only Areas Property")), m_p(p)
    {
        // Shown only: the count comes from the presenter, and Pull skips it.
        m_count = AddLine("areaCount", 1033, QStringLiteral("Erase Area Num:"));
        m_count->setReadOnly(true);
        m_list = AddReport("areas", 1032,
                           {{"Index", 50}, {"Flash Start Address", 150}, {"Erase Length", 120}, {"Partition", 70}});
        // Edit and Delete are kept in members because Push enables and disables them. Add stays
        // enabled, so it is made in place.
        m_edit = MakeButton("edit", 1035, QStringLiteral("Edit Erase Area"), [this] { m_p.OnEdit(); });
        m_delete = MakeButton("delete", 1036, QStringLiteral("Delete Erase Area"), [this] { m_p.OnDelete(); });
        AddButtonRow({MakeButton("add", 1034, QStringLiteral("Add Erase Area"), [this] { m_p.OnAdd(); }), m_edit,
                      m_delete});
        // This dialog passes a cancel callback, so the presenter hears about every close that is
        // not an accepted OK and can react to it.
        SetOkCancel([this] { return m_p.OnOk(); }, [this] { m_p.OnCancel(); });
        Push();
    }

protected:
    // No signal of the list is connected, so a new selection reaches the presenter only with the
    // next command or OK. The areas themselves change in the presenter, not in the table.
    void Pull() override { m_p.Edit().selectedRow = SelectedRow(*m_list); }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowText(*m_count, s.areaCount);
        // Refills the whole table, then selects the presenter's row again, so the selection
        // survives a command unless the presenter moves it.
        FillReport(*m_list, s.rows, s.selectedRow);
        m_edit->setEnabled(s.editEnabled);
        m_delete->setEnabled(s.editEnabled);
    }

private:
    EraseOnlyPresenter& m_p;
    QLineEdit* m_count;
    QTableWidget* m_list;
    QPushButton* m_edit;
    QPushButton* m_delete;
};

class EditEraseOnlyDialog : public EditorDialog {
public:
    EditEraseOnlyDialog(QWidget* parent, EditEraseOnlyPresenter& p)
        : EditorDialog(parent, QStringLiteral("Erase only Area Property")), m_p(p)
    {
        // The start address can take 40 bits, while the size uses the ordinary hex field.
        m_start = AddHex("startAddress", 1029, QStringLiteral("Erase Flash Start Address:"), true);
        m_size = AddHex("eraseSize", 1030, QStringLiteral("Erase Size:"), false);
        m_partition = AddLine("partition", 1025, QStringLiteral("Partition:"));
        // Must come after AddLine has made the field. It keeps letters and signs out but sets no
        // upper limit on the number.
        DigitsOnly(*m_partition);
        m_enable = AddCheck("enable", 1032, QStringLiteral("Enable"));
        SetOkCancel([this] { return m_p.OnOk(); });
        Push();
    }

protected:
    void Pull() override
    {
        // Values travel as the raw texts of the fields; turning them into numbers is left to the
        // presenter, which can refuse them in OnOk and keep the dialog open.
        auto& s = m_p.Edit();
        s.startAddress = S(m_start->text());
        s.eraseSize = S(m_size->text());
        s.partition = S(m_partition->text());
        s.enable = m_enable->isChecked();
    }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowText(*m_start, s.startAddress);
        ShowText(*m_size, s.eraseSize);
        ShowText(*m_partition, s.partition);
        ShowChecked(*m_enable, s.enable);
    }

private:
    EditEraseOnlyPresenter& m_p;
    bhctl::CHexItemEdit* m_start;
    bhctl::CHexItemEdit* m_size;
    QLineEdit* m_partition;
    QCheckBox* m_enable;
};

// ---- NAND configurations ----------------------------------------------------------------

class MultiNandDialog : public EditorDialog {
public:
    MultiNandDialog(QWidget* parent, MultiNandConfigPresenter& p)
        : EditorDialog(parent, QStringLiteral("Multiple Nand Config Dialog")), m_p(p)
    {
        BeginGroup(QStringLiteral("Multiple Nand ID Configuration List"));
        m_list = AddReport("configurations", 1081,
                           {{"Nand ID", 80}, {"Flash Boot Signature", 150}, {"Nand Size", 90}, {"Images ID", 200}});
        EndGroup();
        // Edit and Delete are not tied to a selection here, so OnEdit and OnDelete can run with
        // selectedRow at -1.
        AddButtonRow({MakeButton("add", 1066, QStringLiteral("Add"), [this] { m_p.OnAdd(); }),
                      MakeButton("edit", 1068, QStringLiteral("Edit"), [this] { m_p.OnEdit(); }),
                      MakeButton("delete", 1067, QStringLiteral("Delete"), [this] { m_p.OnDelete(); })});
        SetOkCancel([this] { return m_p.OnOk(); }, [this] { m_p.OnCancel(); });
        Push();
    }

protected:
    // The row is the only thing the user can change in this dialog directly; the buttons change
    // the list through the presenter.
    void Pull() override { m_p.Edit().selectedRow = SelectedRow(*m_list); }
    void Push() override { FillReport(*m_list, m_p.View().rows, m_p.View().selectedRow); }

private:
    MultiNandConfigPresenter& m_p;
    QTableWidget* m_list;
};

// Keeps the order of the table, so an index in the signature combo is also an index into
// NandBootSignatureTable.
std::vector<std::string> NandSignatureNames()
{
    std::vector<std::string> names;
    for (const auto& entry : NandBootSignatureTable())
        names.emplace_back(entry.name);
    return names;
}

// Sizes 4 and 8 with the unit "GB" give "4 GB" and "8 GB". The order is kept, so a combo index
// leads back to the number without parsing the text.
std::vector<std::string> SizeTexts(const std::vector<int>& sizes, const char* unit)
{
    std::vector<std::string> texts;
    for (int size : sizes)
        texts.push_back(fmt::format("{} {}", size, unit));
    return texts;
}

class NandImgCfgDialog : public EditorDialog {
public:
    NandImgCfgDialog(QWidget* parent, NandImgCfgPresenter& p)
        : EditorDialog(parent, QStringLiteral("Nand Image Config Dialog")), m_p(p)
    {
        m_signature = AddCombo("signature", 1086, QStringLiteral("Boot Flash Signature"), true, NandSignatureNames());
        m_size = AddCombo("nandSize", 1075, QStringLiteral("Nand Size"), true,
                          SizeTexts(NandImgCfgPresenter::SizesInMb(), "MB"));
        m_nandId = AddLine("nandId", 1035, QStringLiteral("Nand ID"));
        BeginGroup(QStringLiteral("Nand Images List"));
        // Created inside the group, so the table sits in the box; the button row comes after
        // EndGroup and goes below it.
        m_list = AddReport("images", 1082, kImageColumns);
        EndGroup();
        AddButtonRow({MakeButton("add", 1083, QStringLiteral("Add"), [this] { m_p.OnAddImage(); }),
                      MakeButton("edit", 1084, QStringLiteral("Edit"), [this] { m_p.OnEditImage(); }),
                      MakeButton("delete", 1085, QStringLiteral("Delete"), [this] { m_p.OnDeleteImage(); })});
        SetOkCancel([this] { return m_p.OnOk(); }, [this] { m_p.OnCancel(); });
        if (!m_p.View().title.empty())
            setWindowTitle(Q(m_p.View().title));
        Push();
    }

protected:
    void Pull() override
    {
        auto& s = m_p.Edit();
        // -1 when the text shown is not the selected entry. Only the index of the size is kept, so
        // the Push after a command clears a size text that matches no selection.
        s.sizeIndex = ChosenIndex(*m_size);
        s.signatureIndex = ChosenIndex(*m_signature);
        // Index and text exclude each other: choosing entry 2 gives index 2 and an empty text,
        // while typing a signature of one's own gives -1 and that text. Push relies on this pair
        // to show the same thing again.
        s.signatureText = s.signatureIndex < 0 ? S(m_signature->currentText()) : std::string();
        s.nandId = S(m_nandId->text());
        s.selectedRow = SelectedRow(*m_list);
    }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowChoice(*m_signature, s.signatureIndex, s.signatureText);
        ShowChoice(*m_size, s.sizeIndex);
        ShowText(*m_nandId, s.nandId);
        // Runs after every command, so an image added, edited or deleted by the presenter appears
        // without any further signal.
        FillReport(*m_list, s.rows, s.selectedRow);
    }

private:
    NandImgCfgPresenter& m_p;
    QComboBox* m_signature;
    QComboBox* m_size;
    QLineEdit* m_nandId;
    QTableWidget* m_list;
};

// ---- eMMC configurations ----------------------------------------------------------------

class MultiEmmcDialog : public EditorDialog {
public:
    MultiEmmcDialog(QWidget* parent, MutlipleEmmcCfgPresenter& p)
        : EditorDialog(parent, QStringLiteral("Multiple eMMC Config Dialog")), m_p(p)
    {
        BeginGroup(QStringLiteral("Multiple eMMC Size Configuration List"));
        // The three captions must match the cells of the presenter's rows in number and order,
        // since filling goes by position.
        m_list = AddReport("configurations", 1081, {{"eMMC Size", 90}, {"Image ID", 160}, {"Image Name", 300}});
        EndGroup();
        AddButtonRow({MakeButton("add", 1066, QStringLiteral("Add"), [this] { m_p.OnAdd(); }),
                      MakeButton("edit", 1068, QStringLiteral("Edit"), [this] { m_p.OnEdit(); }),
                      MakeButton("delete", 1067, QStringLiteral("Delete"), [this] { m_p.OnDelete(); })});
        SetOkCancel([this] { return m_p.OnOk(); }, [this] { m_p.OnCancel(); });
        Push();
    }

protected:
    // -1 when no row is selected. Edit and Delete stay enabled in that case, so the presenter is
    // called with it.
    void Pull() override { m_p.Edit().selectedRow = SelectedRow(*m_list); }
    void Push() override { FillReport(*m_list, m_p.View().rows, m_p.View().selectedRow); }

private:
    MutlipleEmmcCfgPresenter& m_p;
    QTableWidget* m_list;
};

class EmmcImgListDialog : public EditorDialog {
public:
    EmmcImgListDialog(QWidget* parent, EmmcImgListPresenter& p)
        : EditorDialog(parent, QStringLiteral("eMMC Image Config Dialog")), m_p(p)
    {
        // Reads the offered sizes from the state while the dialog is being built, so the
        // presenter's Init has to run first.
        m_size = AddCombo("emmcSize", 1075, QStringLiteral("eMMC Size"), false,
                          SizeTexts(m_p.View().offeredGb, "GB"));
        BeginGroup(QStringLiteral("eMMC Images List"));
        m_list = AddReport("images", 1082, kImageColumns);
        EndGroup();
        AddButtonRow({MakeButton("add", 1083, QStringLiteral("Add"), [this] { m_p.OnAddImage(); }),
                      MakeButton("edit", 1084, QStringLiteral("Edit"), [this] { m_p.OnEditImage(); }),
                      MakeButton("delete", 1085, QStringLiteral("Delete"), [this] { m_p.OnDeleteImage(); })});
        SetOkCancel([this] { return m_p.OnOk(); }, [this] { m_p.OnCancel(); });
        if (!m_p.View().title.empty())
            setWindowTitle(Q(m_p.View().title));
        Push();
    }

protected:
    void Pull() override
    {
        // An index into offeredGb, because the texts were made from it in the same order.
        m_p.Edit().sizeIndex = ChosenIndex(*m_size);
        m_p.Edit().selectedRow = SelectedRow(*m_list);
    }
    void Push() override
    {
        const auto& s = m_p.View();
        // The offered sizes are part of the state and may differ after a command, so the list is
        // rebuilt at each Push. That loses the selection, which ShowChoice must restore right
        // after.
        SetEntries(*m_size, SizeTexts(s.offeredGb, "GB"));
        ShowChoice(*m_size, s.sizeIndex);
        FillReport(*m_list, s.rows, s.selectedRow);
    }

private:
    EmmcImgListPresenter& m_p;
    QComboBox* m_size;
    QTableWidget* m_list;
};

// ---- Flash image -------------------------------------------------------------------------

class FlashImageDialog : public EditorDialog {
public:
    FlashImageDialog(QWidget* parent, FlashImagePropertyPresenter& p)
        : EditorDialog(parent, QStringLiteral("Flash Images Property")), m_p(p)
    {
        m_id = AddCombo("imageId", 1076, QStringLiteral("Image ID"), true, m_p.View().idEntries);
        // Addresses and sizes are plain lines here, without the hex fields used in the Image
        // Property dialog, so any text reaches the presenter.
        m_flash = AddLine("flashEntry", 1033, QStringLiteral("Flash Entry Addr"));
        m_load = AddLine("loadAddress", 1036, QStringLiteral("Load Addr"));
        m_erase = AddLine("eraseSize", 1035, QStringLiteral("Erase Size"));
        m_hash = AddLine("hashSize", 1037, QStringLiteral("Hash Size"));
        m_path = AddLine("path", 1034, QStringLiteral("Image Path"));
        // Goes into the row of the path field placed just before; another control added in between
        // would take the button.
        AddBeside("browse", 1066, QStringLiteral("..."), [this] { m_p.OnBrowse(); });
        SetOkCancel([this] { return m_p.OnOk(); });
        setMinimumWidth(440);
        Push();
    }

protected:
    void Pull() override
    {
        auto& s = m_p.Edit();
        // Only the position counts: text typed into the combo that is not the selected entry is
        // passed on as -1.
        s.idIndex = ChosenIndex(*m_id);
        s.flashEntry = S(m_flash->text());
        s.loadAddress = S(m_load->text());
        s.eraseSize = S(m_erase->text());
        s.hashSize = S(m_hash->text());
        s.path = S(m_path->text());
    }
    void Push() override
    {
        const auto& s = m_p.View();
        // Rebuilding the list drops the selection, so the entries must be in place before
        // ShowChoice picks one.
        SetEntries(*m_id, s.idEntries);
        ShowChoice(*m_id, s.idIndex);
        ShowText(*m_flash, s.flashEntry);
        ShowText(*m_load, s.loadAddress);
        ShowText(*m_erase, s.eraseSize);
        ShowText(*m_hash, s.hashSize);
        ShowText(*m_path, s.path);
    }

private:
    FlashImagePropertyPresenter& m_p;
    QComboBox* m_id;
    QLineEdit* m_flash;
    QLineEdit* m_load;
    QLineEdit* m_erase;
    QLineEdit* m_hash;
    QLineEdit* m_path;
};

// ---- Upload areas ------------------------------------------------------------------------

class UploadDialog : public EditorDialog {
public:
    UploadDialog(QWidget* parent, UploadPresenter& p)
        : EditorDialog(parent, QStringLiteral("Upload Areas Configurations")), m_p(p)
    {
        // Placed first and read-only: the presenter supplies the number, and Pull leaves it out.
        m_count = AddLine("areaCount", 1324, QStringLiteral("Upload Data Area Num:"));
        m_count->setReadOnly(true);
        m_max = AddHex("maxUploadSize", 1033, QStringLiteral("Max Upload Size Per Time:"), false);
        m_reset = AddCheck("reset", 1072, QStringLiteral("ResetUEAfterUpload"));
        // Accepts any text. The caption names the range 0 to 255, but the field itself does not
        // enforce it.
        m_delay = AddLine("delay", 1034, QStringLiteral("DelayResetTime(Second(0-255)):"));
        m_obm = AddCheck("obmNotBoot", 1074, QStringLiteral("ObmNotBoot"));
        // The eight columns follow the cells of UploadPresenter::Row in the same order; a column
        // added here needs a cell there.
        m_list = AddReport("areas", 1325,
                           {{"Index", 40}, {"Type", 50}, {"SubType", 130}, {"Partition", 60}, {"OffSet", 100},
                            {"DataSize", 80}, {"WithSpareArea", 105}, {"OutPut File", 320}});
        m_list->setStyleSheet(QStringLiteral("QTableWidget { background-color: rgb(190, 230, 241); }"));
        m_edit = MakeButton("edit", 1326, QStringLiteral("Edit Area"), [this] { m_p.OnEdit(); });
        m_delete = MakeButton("delete", 1328, QStringLiteral("Delete"), [this] { m_p.OnDelete(); });
        AddButtonRow({MakeButton("add", 1327, QStringLiteral("Add Area"), [this] { m_p.OnAdd(); }), m_edit, m_delete,
                      MakeButton("save", 1031, QStringLiteral("Save UploadAreas Cfg"), [this] { m_p.OnSave(); }),
                      MakeButton("load", 1032, QStringLiteral("Load UploadAreas Cfg"), [this] { m_p.OnLoad(); })});
        // textEdited fires for typing only, not for setText. Each keystroke runs a full Pull and
        // Push, and the caret stays put as long as the presenter leaves the text alone.
        connect(m_max, &QLineEdit::textEdited, this, [this] { Command([this] { m_p.OnMaxUploadSizeEdited(); }); });
        connect(m_reset, &QCheckBox::clicked, this, [this] { Command([this] { m_p.OnResetClicked(); }); });
        // No cancel callback is given, because closing the list does not undo what was changed.
        SetOkCancel([this] { return m_p.OnOk(); }, {}, 1, 0, {});
        // Needs the button that the line above made; its text is empty, so the icon is what the
        // user sees.
        ShowAsConfirm(*this, 1);
        Push();
    }

protected:
    void Pull() override
    {
        // Everything the user can set goes into the state before each command, so Save or Edit
        // sees a delay or check box changed just before the click.
        auto& s = m_p.Edit();
        s.maxUploadSize = S(m_max->text());
        s.reset = m_reset->isChecked();
        s.delay = S(m_delay->text());
        s.obmNotBoot = m_obm->isChecked();
        s.selectedRow = SelectedRow(*m_list);
    }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowText(*m_count, s.areaCount);
        ShowText(*m_max, s.maxUploadSize);
        ShowChecked(*m_reset, s.reset);
        ShowText(*m_delay, s.delay);
        // Field and caption are greyed together. The flag comes from the state, so clicking the
        // reset box takes effect here through its command.
        m_delay->setEnabled(s.delayEnabled);
        if (QLabel* label = LabelOf(m_delay))
            label->setEnabled(s.delayEnabled);
        ShowChecked(*m_obm, s.obmNotBoot);
        // This also runs for each keystroke in the size field, so the selection that Pull has just
        // read must come back through selectedRow.
        FillReport(*m_list, s.rows, s.selectedRow);
        m_edit->setEnabled(s.editEnabled);
        m_delete->setEnabled(s.editEnabled);
    }

private:
    UploadPresenter& m_p;
    QLineEdit* m_count;
    bhctl::CHexItemEdit* m_max;
    QCheckBox* m_reset;
    QLineEdit* m_delay;
    QCheckBox* m_obm;
    QTableWidget* m_list;
    QPushButton* m_edit;
    QPushButton* m_delete;
};

class EditUploadDataDialog : public EditorDialog {
public:
    EditUploadDataDialog(QWidget* parent, EditUploadDataPresenter& p)
        : EditorDialog(parent, QStringLiteral("Upload Area Property")), m_p(p)
    {
        m_type = AddCombo("type", 1329, QStringLiteral("Type:"), false, EditUploadDataPresenter::TypeEntries());
        // Table order is kept, which makes subTypeIndex a position in UploadFlashTypeTable.
        std::vector<std::string> subTypes;
        for (const auto& entry : UploadFlashTypeTable())
            subTypes.emplace_back(entry.name);
        m_subType = AddCombo("subType", 1330, QStringLiteral("SubType:"), false, subTypes);
        // Stays disabled for the life of the dialog; Push only shows the presenter's subtype, and
        // Pull does not read it.
        m_subType->setEnabled(false);
        // Offset and size both get 40-bit fields, matching the 40-bit lengths of upload areas.
        m_offset = AddHex("offset", 1331, QStringLiteral("OffSet:"), true);
        m_size = AddHex("dataSize", 1332, QStringLiteral("DataSize:"), true);
        m_partition = AddLine("partition", 1333, QStringLiteral("Partition:"));
        DigitsOnly(*m_partition);
        m_spare = AddCheck("spare", 1032, QStringLiteral("UploadData with Spare Area"));
        m_file = AddLine("outputFile", 1334, QStringLiteral("UploadData to File:"));
        AddBeside("browse", 1336, QStringLiteral("..."), [this] { m_p.OnBrowse(); });
        // activated reports the user's choice and not a change made by Push. The index is handed
        // over as well as pulled, so the handler need not look it up.
        connect(m_type, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnTypeChosen(index); }); });
        connect(m_spare, &QCheckBox::clicked, this, [this] { Command([this] { m_p.OnSpareClicked(); }); });
        SetOkCancel([this] { return m_p.OnOk(); });
        setMinimumWidth(420);
        Push();
    }

protected:
    void Pull() override
    {
        auto& s = m_p.Edit();
        // The combo is not editable, so currentIndex cannot disagree with the text and ChosenIndex
        // is not needed.
        s.typeIndex = m_type->currentIndex();
        s.offset = S(m_offset->text());
        s.dataSize = S(m_size->text());
        s.partition = S(m_partition->text());
        s.outputFile = S(m_file->text());
        s.spare = m_spare->isChecked();
    }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowChoice(*m_type, s.typeIndex);
        // -1 leaves the subtype blank.
        ShowChoice(*m_subType, s.subTypeIndex);
        ShowText(*m_offset, s.offset);
        ShowText(*m_size, s.dataSize);
        ShowText(*m_partition, s.partition);
        ShowText(*m_file, s.outputFile);
        ShowChecked(*m_spare, s.spare);
        // One flag governs both: where spare data cannot be chosen, the partition cannot be
        // entered either. Their values are still shown and pulled while disabled.
        m_spare->setEnabled(s.spareEnabled);
        m_partition->setEnabled(s.spareEnabled);
    }

private:
    EditUploadDataPresenter& m_p;
    QComboBox* m_type;
    QComboBox* m_subType;
    bhctl::CHexItemEdit* m_offset;
    bhctl::CHexItemEdit* m_size;
    QLineEdit* m_partition;
    QCheckBox* m_spare;
    QLineEdit* m_file;
};

// ---- Keys ----------------------------------------------------------------------------------

class KeysDialog : public EditorDialog {
public:
    KeysDialog(QWidget* parent, KeysPresenter& p) : EditorDialog(parent, QStringLiteral("Keys")), m_p(p)
    {
        // Added before the list, so the buttons stand above it. They stay enabled without a
        // selection, and the handlers then see -1.
        AddButtonRow({MakeButton("insert", 1301, QStringLiteral("Insert Key..."), [this] { m_p.OnInsert(); }),
                      MakeButton("edit", 1302, QStringLiteral("Edit Key..."), [this] { m_p.OnEdit(); }),
                      MakeButton("moveUp", 1303, QStringLiteral("Move Up"), [this] { m_p.OnMoveUp(); }),
                      MakeButton("moveDown", 1304, QStringLiteral("Move Down"), [this] { m_p.OnMoveDown(); }),
                      MakeButton("remove", 1305, QStringLiteral("Remove Key"), [this] { m_p.OnRemove(); })});
        m_list = AddReport("keys", 1306,
                           {{"Key ID", 90}, {"Key Tag", 110}, {"Hash Algorithm", 120}, {"Component Size", 120}});
        SetOkCancel([this] { return m_p.OnOk(); }, {}, 1, 2, QStringLiteral("Ok"));
        Push();
    }

protected:
    void Pull() override
    {
        // Both fields start each command at the row the user selected, so a mark left from an
        // earlier command cannot outlive a new selection.
        auto& s = m_p.Edit();
        s.selectedRow = SelectedRow(*m_list);
        s.selectionMark = s.selectedRow;
    }
    void Push() override
    {
        const auto& s = m_p.View();
        // The mark wins if it is set. With row 2 selected, a command that sets the mark to 1 moves
        // the highlight to row 1; one that sets it to -1 falls back to selectedRow.
        FillReport(*m_list, s.rows, s.selectionMark >= 0 ? s.selectionMark : s.selectedRow);
    }

private:
    KeysPresenter& m_p;
    QTableWidget* m_list;
};

// Same order as KeyIdEntries, so the index given to OnKeyIdChosen is a position in that table.
std::vector<std::string> KeyIdTags()
{
    std::vector<std::string> tags;
    for (const auto& entry : KeyPresenter::KeyIdEntries())
        tags.emplace_back(entry.tag);
    return tags;
}

class KeyDialog : public EditorDialog {
public:
    KeyDialog(QWidget* parent, KeyPresenter& p) : EditorDialog(parent, QStringLiteral("Key")), m_p(p)
    {
        m_keyId = AddCombo("keyId", 1307, QStringLiteral("Key ID"), true, KeyIdTags());
        m_keyTag = AddHex("keyTag", 1308, QStringLiteral("Key Tag"), false);
        // The hash, size and encryption lists start empty because they belong to the state; the
        // Push at the end of the constructor fills them.
        m_hash = AddCombo("hash", 1313, QStringLiteral("Hash Algorithm"), false, {});
        m_size = AddCombo("keySize", 1314, QStringLiteral("Key Size in Bits"), false, {});
        m_encrypt = AddCombo("encrypt", 1065, QStringLiteral("Encrypt"), true, {});
        // Editable but with a read-only line: the user can only pick an entry, yet Push can still
        // show a text that is not in the list.
        m_encrypt->lineEdit()->setReadOnly(true);
        // Made without a caption, since Push sets the text from the state.
        m_first = MakeButton("firstComponent", 1298, {}, [this] { m_p.OnFirstComponent(); });
        m_second = MakeButton("secondComponent", 1299, {}, [this] { m_p.OnSecondComponent(); });
        AddButtonRow({m_first, m_second,
                      MakeButton("sampleKey", 1066, QStringLiteral("Sample Key..."), [this] { m_p.OnSampleKey(); })});
        connect(m_keyId, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnKeyIdChosen(index); }); });
        connect(m_keyId->lineEdit(), &QLineEdit::textEdited, this, [this] {
            // ShowChoice writes the combo's text again at each Push, which sends the caret to the
            // end. It is saved first and put back, cut to the new length: caret 5 becomes 3 if the
            // presenter leaves a text of three characters.
            const int caret = m_keyId->lineEdit()->cursorPosition();
            Command([this] { m_p.OnKeyIdTyped(); });
            m_keyId->lineEdit()->setCursorPosition(std::min(caret, static_cast<int>(m_keyId->currentText().size())));
        });
        // Only typing starts this, so writing the tag in Push does not call the handler again.
        connect(m_keyTag, &QLineEdit::textEdited, this, [this] { Command([this] { m_p.OnKeyTagEdited(); }); });
        connect(m_hash, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnHashChosen(index); }); });
        connect(m_size, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnSizeChosen(index); }); });
        connect(m_encrypt, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnEncryptChosen(index); }); });
        SetOkCancel([this] { return m_p.OnOk(); }, {}, 1295, 1296);
        setMinimumWidth(420);
        Push();
    }

protected:
    void Pull() override
    {
        auto& s = m_p.Edit();
        // Index and text are both passed, so the presenter can tell a picked ID from a typed one:
        // the latter comes with index -1.
        s.keyIdIndex = ChosenIndex(*m_keyId);
        s.keyIdText = S(m_keyId->currentText());
        s.keyTag = S(m_keyTag->text());
        s.hashIndex = m_hash->currentIndex();
        s.sizeIndex = m_size->currentIndex();
        // ChosenIndex is needed although nobody can type here: Push may have shown a text outside
        // the list, and that has to read back as -1.
        s.encryptIndex = ChosenIndex(*m_encrypt);
    }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowChoice(*m_keyId, s.keyIdIndex, s.keyIdText);
        ShowText(*m_keyTag, s.keyTag);
        // Enabling is separate from the text, so a disabled tag still shows its value.
        m_keyTag->setEnabled(s.keyTagEnabled);
        // For each of these lists the entries come first and the choice second, as refilling would
        // otherwise reset the choice. The lists can change with the key ID, so they are not filled
        // just once.
        SetEntries(*m_hash, s.hashEntries);
        ShowChoice(*m_hash, s.hashIndex);
        SetEntries(*m_size, s.sizeEntries);
        ShowChoice(*m_size, s.sizeIndex);
        SetEntries(*m_encrypt, s.encryptEntries);
        ShowChoice(*m_encrypt, s.encryptIndex, s.encryptText);
        m_first->setText(Q(s.firstComponentText));
        m_second->setText(Q(s.secondComponentText));
    }

private:
    KeyPresenter& m_p;
    QComboBox* m_keyId;
    bhctl::CHexItemEdit* m_keyTag;
    QComboBox* m_hash;
    QComboBox* m_size;
    QComboBox* m_encrypt;
    QPushButton* m_first;
    QPushButton* m_second;
};

class DigitalSignatureDialog : public EditorDialog {
public:
    DigitalSignatureDialog(QWidget* parent, DigitalSignaturePresenter& p)
        : EditorDialog(parent, QStringLiteral("Digital Signature")), m_p(p)
    {
        m_algorithm = AddCombo("algorithm", 1292, QStringLiteral("DSA Algorithm"), true,
                               DigitalSignaturePresenter::AlgorithmEntries());
        // Keeps typing out while letting Push show an algorithm text that is not among the
        // entries.
        m_algorithm->lineEdit()->setReadOnly(true);
        m_hash = AddCombo("hash", 1313, QStringLiteral("Hash Algorithm"), false,
                          DigitalSignaturePresenter::HashEntries());
        // Left empty here; the sizes depend on the state and come with each Push.
        m_size = AddCombo("size", 1294, QStringLiteral("Modulus Size in"), false, {});
        AddButton("sample", 1297, QStringLiteral("Quarn Sample Digital Signature"), [this] { m_p.OnSample(); });
        // The three component buttons get their captions from the state, so they are kept in
        // members and created blank.
        m_first = MakeButton("firstComponent", 1298, {}, [this] { m_p.OnFirstComponent(); });
        m_second = MakeButton("secondComponent", 1299, {}, [this] { m_p.OnSecondComponent(); });
        m_private = MakeButton("privateKey", 1300, {}, [this] { m_p.OnPrivateKey(); });
        AddButtonRow({m_first, m_second, m_private});
        connect(m_algorithm, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnAlgorithmChosen(index); }); });
        connect(m_hash, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnHashChosen(index); }); });
        connect(m_size, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnSizeChosen(index); }); });
        SetOkCancel([this] { return m_p.OnOk(); }, {}, 1295, 1296);
        Push();
    }

protected:
    void Pull() override
    {
        auto& s = m_p.Edit();
        // -1 while the field shows algorithmText instead of one of the entries.
        s.algorithmIndex = ChosenIndex(*m_algorithm);
        s.hashIndex = m_hash->currentIndex();
        s.sizeIndex = m_size->currentIndex();
    }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowChoice(*m_algorithm, s.algorithmIndex, s.algorithmText);
        ShowChoice(*m_hash, s.hashIndex);
        // Unlike the algorithm and hash lists, which are fixed at construction, the sizes are
        // replaced each time, so the choice has to be set again after them.
        SetEntries(*m_size, s.sizeEntries);
        ShowChoice(*m_size, s.sizeIndex);
        m_first->setText(Q(s.firstText));
        m_second->setText(Q(s.secondText));
        m_private->setText(Q(s.privateText));
        // All three follow one flag, so the component editors open or close to the user together.
        for (QPushButton* button : {m_first, m_second, m_private})
            button->setEnabled(s.componentsEnabled);
    }

private:
    DigitalSignaturePresenter& m_p;
    QComboBox* m_algorithm;
    QComboBox* m_hash;
    QComboBox* m_size;
    QPushButton* m_first;
    QPushButton* m_second;
    QPushButton* m_private;
};

// ---- Key-component words -------------------------------------------------------------------

struct WordsLayout {
    const char* caption;
    // Becomes part of the word grid's object name, so the grid is named differently for each kind.
    int listId;
    // Two kinds share 1319. A dialog shows one kind only, so the names inside it still do not
    // clash.
    int resetId;
    const char* resetText;
};

// The private key case leaves the switch and uses the final return, which also serves a value
// outside the enumeration, so every path yields a layout.
WordsLayout LayoutOf(KeyWordsPresenter::Kind kind)
{
    switch (kind) {
    case KeyWordsPresenter::Kind::PublicKeyExponent: return {"Public Key Exponent", 1315, 1317, "Reset Exponent"};
    case KeyWordsPresenter::Kind::RsaModulus: return {"RSA Modulus", 1318, 1319, "Reset Modulus"};
    case KeyWordsPresenter::Kind::PrivateKeyExponent: break;
    }
    return {"Private Key Data", 1320, 1319, "Reset Exponent"};
}

constexpr int kWordColumnWidth = 136;

class KeyWordsDialog : public EditorDialog {
public:
    // The caption is needed for the base class, before m_p is set, so the kind is taken from the
    // parameter.
    KeyWordsDialog(QWidget* parent, KeyWordsPresenter& p)
        : EditorDialog(parent, QLatin1String(LayoutOf(p.GetKind()).caption)), m_p(p)
    {
        const WordsLayout layout = LayoutOf(p.GetKind());
        m_size = AddLine("sizeInBits", 1322, QStringLiteral("Size in"));
        m_size->setReadOnly(true);  // shown only
        m_words = new bhctl::CEditListCtrl(this);
        m_words->setObjectName(ControlName("words", layout.listId));
        // The rest of the class counts on five columns: a row caption in column 0 and four words
        // in columns 1 to 4.
        const auto columns = KeyWordsPresenter::Columns(p.GetKind());
        for (size_t c = 0; c < columns.size(); ++c) {
            // Wide enough for "Exponent Word #+3" in the program's font.
            m_words->InsertColumn(static_cast<int>(c), Q(columns[c]), c == 0 ? 36 : kWordColumnWidth);
            // The caption column must not be edited, because Pull never reads it back.
            m_words->SetColumnEditKind(static_cast<int>(c),
                                      c == 0 ? bhctl::EditListModel::kNotEditable : bhctl::EditListModel::kHexEdit);
        }
        // Room for all columns without scrolling: 36 + 4 * 136 + 24 = 604 pixels.
        m_words->setMinimumSize(36 + 4 * kWordColumnWidth + 24, 220);
        m_grid->addWidget(m_words, m_grid->rowCount(), 0, 1, 2);
        AddButton("reset", layout.resetId, QLatin1String(layout.resetText), [this] { m_p.OnReset(); });
        // The model's signal does not say who changed a cell. m_filling marks the writes made by
        // Fill, so only edits in the grid run the command.
        connect(m_words->model(), &QAbstractItemModel::dataChanged, this, [this] {
            if (!m_filling)
                Command([this] { m_p.OnCellEdited(); });
        });
        SetOkCancel([this] { return m_p.OnOk(); });
        // Fills the grid first, so the Push that follows finds the words already equal and only
        // sets the title and the size. The connection above already exists, so the m_filling guard
        // matters here too.
        Fill();
        Push();
    }

protected:
    void Pull() override
    {
        auto& s = m_p.Edit();
        // Bounded by both the state's rows and the grid's, so neither is read past its end if the
        // counts differ.
        for (size_t r = 0; r < s.rows.size() && static_cast<int>(r) < m_words->GetItemCount(); ++r)
            for (int c = 1; c < 5; ++c)
                s.rows[r][static_cast<size_t>(c)] = S(m_words->GetItemText(static_cast<int>(r), c));
        s.gridModified = m_words->Modified();
        // Has to come last: it works on the words and the modified flag just stored. Pull
        // therefore does more than copy, and it does so before every command and before OK.
        m_p.OnDataExchange();
    }
    void Push() override
    {
        const auto& s = m_p.View();
        setWindowTitle(Q(s.title));
        ShowText(*m_size, s.sizeText);
        // Only a reset rewrites the words; an ended cell edit shows what the
        // grid holds already.
        bool same = m_words->GetItemCount() >= static_cast<int>(s.rows.size());
        // Compares cell by cell, captions included, and stops at the first difference. Rows the
        // grid has beyond the state's do not count as one. Refilling only when needed keeps the
        // grid from being torn down after each cell edit.
        for (size_t r = 0; same && r < s.rows.size(); ++r)
            for (int c = 0; same && c < 5; ++c)
                same = S(m_words->GetItemText(static_cast<int>(r), c)) == s.rows[r][static_cast<size_t>(c)];
        if (!same)
            Fill();
    }

private:
    void Fill()
    {
        m_filling = true;
        // Rebuilding the rows is not an edit by the user, so the flag is saved here and put back
        // at the end, whatever the inserts did to it.
        const bool modified = m_words->Modified();
        m_words->DeleteAllItems();
        const auto& rows = m_p.View().rows;
        for (size_t r = 0; r < rows.size(); ++r) {
            // The remaining cells use the row number that the insert returned.
            const int row = m_words->InsertItem(static_cast<int>(r), Q(rows[r][0]));
            for (int c = 1; c < 5; ++c)
                m_words->SetItemText(row, c, Q(rows[r][static_cast<size_t>(c)]));
        }
        m_words->SetModified(modified);
        // Cleared only after the last write to the grid; any earlier and the rest of the filling
        // would count as user edits.
        m_filling = false;
    }

    KeyWordsPresenter& m_p;
    bhctl::CEditListCtrl* m_words;
    QLineEdit* m_size;
    bool m_filling = false;
};

}  // namespace

// Defines one public entry point per dialog. Init must come before the constructor, which already
// reads the state. A dialog opened from another editor gets that editor as its parent, so it stays
// in front of it.
#define BHEDITORS_RUN(Name, Dialog, Presenter)                      \
    DialogResult Name(QWidget* parent, Presenter& presenter)        \
    {                                                               \
        presenter.Init();                                           \
        Dialog dialog(EditorDialog::ModalParent(parent), presenter); \
        return Run(dialog);                                         \
    }

// Each line pairs a dialog with the presenter type its constructor takes; a wrong pair does not
// compile. The result tells only how the dialog was closed, and the values are read from the
// presenter.
BHEDITORS_RUN(RunEditFile, EditFileDialog, EditFilePresenter)
BHEDITORS_RUN(RunGeneralCfg, GeneralCfgDialog, GeneralCfgPresenter)
BHEDITORS_RUN(RunSkipBlock, SkipBlockDialog, SkipBlockPresenter)
BHEDITORS_RUN(RunJtagEnabled, JtagEnabledDialog, JtagEnabledPresenter)
BHEDITORS_RUN(RunEraseOnly, EraseOnlyDialog, EraseOnlyPresenter)
BHEDITORS_RUN(RunEditEraseOnly, EditEraseOnlyDialog, EditEraseOnlyPresenter)
BHEDITORS_RUN(RunMultiNand, MultiNandDialog, MultiNandConfigPresenter)
BHEDITORS_RUN(RunNandImgCfg, NandImgCfgDialog, NandImgCfgPresenter)
BHEDITORS_RUN(RunMultiEmmc, MultiEmmcDialog, MutlipleEmmcCfgPresenter)
BHEDITORS_RUN(RunEmmcImgList, EmmcImgListDialog, EmmcImgListPresenter)
BHEDITORS_RUN(RunFlashImage, FlashImageDialog, FlashImagePropertyPresenter)
BHEDITORS_RUN(RunUpload, UploadDialog, UploadPresenter)
BHEDITORS_RUN(RunEditUploadData, EditUploadDataDialog, EditUploadDataPresenter)
BHEDITORS_RUN(RunKeys, KeysDialog, KeysPresenter)
BHEDITORS_RUN(RunKey, KeyDialog, KeyPresenter)
BHEDITORS_RUN(RunDigitalSignature, DigitalSignatureDialog, DigitalSignaturePresenter)
BHEDITORS_RUN(RunKeyWords, KeyWordsDialog, KeyWordsPresenter)

#undef BHEDITORS_RUN

}  // namespace bheditors
