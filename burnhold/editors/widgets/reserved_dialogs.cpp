/*
 * Builds the modal Qt windows that edit a TIM header, its reserved data and the
 * customised-information pairs, and launches them. Each dialog constructor lays out the controls,
 * binds them to presenter commands and ends with a first Push. From then on the presenter's state
 * is the shared ground: Pull copies what the user entered or selected into Edit(), and Push writes
 * View() back to the controls. The Run functions tie a dialog class to its presenter, and the
 * launcher methods at the end create that presenter on the stack around one run. A control added
 * to a dialog must therefore exist before the constructor's Push, and an editable one needs a line
 * in both directions.
 */
#include "burnhold/editors/widgets/reserved_dialogs.h"

#include "burnhold/controls/widgets/edit_list_ctrl.h"
#include "burnhold/controls/widgets/hex_item_edit.h"
#include "burnhold/core/blf_frame_state.h"
#include "burnhold/editors/core/nera_presenters.h"
#include "burnhold/editors/core/reserved_data_presenter.h"
#include "burnhold/editors/core/reserved_package_presenter.h"
#include "burnhold/editors/core/tim_header_presenter.h"
#include "burnhold/editors/widgets/dialog_kit.h"
#include "burnhold/editors/widgets/editor_launchers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>

namespace bheditors {
namespace {

// QColor needs no running QApplication, so it may be built during static initialisation.
const QColor kListColour(190, 230, 241);

// Takes the base class QLineEdit so that one call serves plain and hexadecimal fields alike. The
// cast below yields null for a plain field, which then just keeps its text.
void Show(QLineEdit& edit, const std::string& text)
{
    ShowLineText(edit, text);
    // A hexadecimal field always shows its "0x", an empty one too.
    if (auto* hex = qobject_cast<bhctl::CHexItemEdit*>(&edit); hex != nullptr && hex->HexMode())
        hex->SetHexMode(true);
}

// Works on a copy of the list's palette and sets it back, so the other colour roles stay as they
// were. Base and AlternateBase get the same colour, which leaves no stripes if alternating rows
// are switched on.
void Paint(QAbstractItemView& list)
{
    QPalette palette = list.palette();
    palette.setColor(QPalette::Base, kListColour);
    palette.setColor(QPalette::AlternateBase, kListColour);
    list.setPalette(palette);
}

// The boxes show the totals the lists give; nothing reads them back.
QLineEdit* Total(QLineEdit* edit)
{
    // The edit is the validator's parent, so Qt deletes the two together. A validator restrains
    // typing but not setText, so Push can show whatever total the presenter gives.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

// ---- Tim configurations -------------------------------------------------------------

std::vector<std::string> SignatureTexts()
{
    // The order of FlashSignatures() is kept, because the dialog passes the chosen signature to
    // the presenter as a bare index.
    std::vector<std::string> texts;
    for (const auto& signature : TimHeaderPresenter::FlashSignatures())
        texts.emplace_back(signature.text);
    return texts;
}

// The TIM and DTIM key groups have separate buttons but partly shared commands: both signature
// buttons call OnDigitalSignature, while the two resets call different ones. The control pointers
// have no initial values, so none may be used before the constructor has assigned it.
class TimHeaderDialog : public EditorDialog {
public:
    TimHeaderDialog(QWidget* parent, TimHeaderPresenter& p)
        : EditorDialog(parent, QStringLiteral("Tim configurations")), m_p(p)
    {
        m_version = AddHex("version", 1041, QStringLiteral("Version:"), false);
        m_date = AddHex("issueDate", 1046, QStringLiteral("Issue Date:"), false);
        m_oem = AddHex("oemId", 1042, QStringLiteral("OEM Unique ID:"), false);
        m_signatures = AddCombo("flashSignature", 1136, QStringLiteral("BootROM Flash Signature:"), false,
                                SignatureTexts());
        m_signature = AddHex("flashSignatureText", 1137, {}, false);
        m_processor = AddCombo("processor", 1138, QStringLiteral("Processor Type:"), true,
                               TimHeaderPresenter::Processors());
        AddButton("reservedData", 1187, QStringLiteral("Reserved Data ..."), [this] { m_p.OnReservedData(); });
        BeginGroup(QStringLiteral("Trusted Boot Options"));
        m_trusted = AddCheck("trusted", 1160, QStringLiteral("Trusted"));
        EndGroup();
        BeginGroup(QStringLiteral("TIM Key Configuration"));
        m_keys = MakeButton("keys", 1161, QStringLiteral("Keys..."), [this] { m_p.OnKeys(); });
        m_signatureButton =
            MakeButton("digitalSignature", 1162, QStringLiteral("Digital Signature..."), [this] { m_p.OnDigitalSignature(); });
        m_reset = MakeButton("reset", 1167, QStringLiteral("Reset"), [this] { m_p.OnResetKey(); });
        AddButtonRow({m_keys, m_signatureButton, m_reset});
        EndGroup();
        BeginGroup(QStringLiteral("DTIM Key Configuration"));
        m_dtimSignature = MakeButton("dtimDigitalSignature", 1169, QStringLiteral("Digital Signature..."),
                                     [this] { m_p.OnDigitalSignature(); });
        // The DTIM reset goes to OnResetKeyUnasked, not to the OnResetKey of the TIM group, so a
        // change to one command does not reach the other button.
        m_dtimReset = MakeButton("dtimReset", 1170, QStringLiteral("Reset"), [this] { m_p.OnResetKeyUnasked(); });
        AddButtonRow({m_dtimSignature, m_dtimReset});
        EndGroup();
        BeginGroup(QStringLiteral("Import DS Keys txt  For (D)Tim"));
        m_keyFile = AddLine("keyFile", 1033, QStringLiteral("Velkora RSA Key txt File:"));
        // The user cannot type a path here. Pull skips this field, and its text comes from the
        // presenter's keyFilePath in Push.
        m_keyFile->setReadOnly(true);
        AddBeside("browse", 1066, QStringLiteral(" ... "), [this] { m_p.OnBrowseKeyFile(); });
        AddButton("importKeys", 1163, QStringLiteral("Import Keys"), [this] { m_p.OnImportKeys(); });
        EndGroup();
        // The caret stays where the user types.
        const auto edited = [this](QLineEdit* edit, std::function<void()> command) {
            // textEdited fires for the user's typing and not for setText, so rewriting the field
            // from the presenter does not start the command again. The inner lambda copies edit
            // and command because both are parameters of a call that has long returned when the
            // signal arrives.
            connect(edit, &QLineEdit::textEdited, this, [this, edit, command] {
                // Read before the command runs, since setting a line's text moves its caret to the
                // end.
                const int caret = edit->cursorPosition();
                Command(command);
                // The command may leave a shorter text, so the caret is clamped to its length: a
                // caret at 7 in a text cut to 5 characters goes to 5. The cast is needed because
                // std::min wants both arguments of one type.
                edit->setCursorPosition(std::min(caret, static_cast<int>(edit->text().size())));
            });
        };
        edited(m_version, [this] { m_p.OnVersionEdited(); });
        edited(m_date, [this] { m_p.OnIssueDateEdited(); });
        edited(m_oem, [this] { m_p.OnOemIdEdited(); });
        edited(m_signature, [this] { m_p.OnSignatureEdited(); });
        // activated reports a choice by the user, even of the entry already shown, and stays
        // silent when code sets the index. Push can therefore select an entry without setting off
        // OnSignatureChosen; the processor box relies on the same.
        connect(m_signatures, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnSignatureChosen(index); }); });
        connect(m_processor, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnProcessorChosen(index); }); });
        // clicked is likewise not emitted by setChecked, so showing the presenter's value does not
        // count as a click.
        connect(m_trusted, &QCheckBox::clicked, this, [this] { Command([this] { m_p.OnTrustedClicked(); }); });
        SetOkCancel([this] { return m_p.OnOk(); });
        setMinimumWidth(520);
        // Has to come last, as Push dereferences every control member. Called from a constructor,
        // it resolves to this class's own Push.
        Push();
    }

protected:
    // Copies the input controls as they stand and checks nothing, so the presenter must cope with
    // empty or half-typed text.
    void Pull() override
    {
        auto& s = m_p.Edit();
        s.version = S(m_version->text());
        s.issueDate = S(m_date->text());
        s.oemId = S(m_oem->text());
        s.signatureIndex = m_signatures->currentIndex();
        s.signature = S(m_signature->text());
        // The processor travels as an index and a text, because an index alone cannot carry a name
        // that is not in the list. In an editable box Qt can keep currentIndex on the old entry
        // while other text is typed, so the plain currentIndex() used for the signature would not
        // do here.
        s.processorIndex = ChosenIndex(*m_processor);
        s.processorText = S(m_processor->currentText());
        s.trusted = m_trusted->isChecked();
    }
    void Push() override
    {
        const auto& s = m_p.View();
        Show(*m_version, s.version);
        Show(*m_date, s.issueDate);
        Show(*m_oem, s.oemId);
        ShowChoice(*m_signatures, s.signatureIndex);
        Show(*m_signature, s.signature);
        ShowChoice(*m_processor, s.processorIndex, s.processorText);
        ShowChecked(*m_trusted, s.trusted);
        // One flag governs the three TIM buttons and another the two DTIM buttons. Nothing here
        // makes the flags exclude each other; that is up to the presenter.
        for (QPushButton* button : {m_keys, m_signatureButton, m_reset})
            button->setEnabled(s.timKeysEnabled);
        for (QPushButton* button : {m_dtimSignature, m_dtimReset})
            button->setEnabled(s.dtimKeysEnabled);
        Show(*m_keyFile, s.keyFilePath);
    }

private:
    TimHeaderPresenter& m_p;
    bhctl::CHexItemEdit* m_version;
    bhctl::CHexItemEdit* m_date;
    bhctl::CHexItemEdit* m_oem;
    QComboBox* m_signatures;
    bhctl::CHexItemEdit* m_signature;
    QComboBox* m_processor;
    QCheckBox* m_trusted;
    QPushButton* m_keys;
    QPushButton* m_signatureButton;
    QPushButton* m_reset;
    QPushButton* m_dtimSignature;
    QPushButton* m_dtimReset;
    QLineEdit* m_keyFile;
};

// ---- Reserved Data ------------------------------------------------------------------

class ReservedDataDialog : public EditorDialog {
public:
    // Two lists over one presenter: the classic packages on top, the extended ones in their own
    // group. The buttons pass no row with their commands, so the presenter learns which package is
    // meant from the selections that Pull stores.
    ReservedDataDialog(QWidget* parent, ReservedDataPresenter& p)
        : EditorDialog(parent, QStringLiteral("Reserved Data")), m_p(p)
    {
        m_reservedTotal = Total(AddLine("reservedTotal", 1150, QStringLiteral("Total Size of  Reserved Data:")));
        AddButtonRow({MakeButton("addPackage", 1168, QStringLiteral("Add Package"), [this] { m_p.OnAddClassic(); }),
                      MakeButton("editPackage", 1169, QStringLiteral("Edit Package"), [this] { m_p.OnEditClassic(); }),
                      MakeButton("moveUp", 1170, QStringLiteral("Move Up"), [this] { m_p.OnMoveUp(); }),
                      MakeButton("moveDown", 1171, QStringLiteral("Move Down"), [this] { m_p.OnMoveDown(); }),
                      MakeButton("deletePackage", 1172, QStringLiteral("Delete Package"),
                                 [this] { m_p.OnDeleteClassic(); })});
        // The columns ask for 150 + 35 + 485 = 670 in width; those of the extended list below come
        // to 695.
        m_classic = AddReport("packages", 1152, {{"Package ID", 150}, {"Size", 35}, {"Data Block", 485}});
        BeginGroup(QStringLiteral("Extended Reserved Data"));
        m_extendedTotal =
            Total(AddLine("extendedTotal", 1154, QStringLiteral("Total Size of Extended Reserved Data:")));
        AddButtonRow(
            {MakeButton("addExtended", 1173, QStringLiteral("Add Package"), [this] { m_p.OnAddExtended(); }),
             MakeButton("editExtended", 1174, QStringLiteral("Edit Package"), [this] { m_p.OnEditExtended(); }),
             MakeButton("deleteExtended", 1175, QStringLiteral("Delete Package"), [this] { m_p.OnDeleteExtended(); })});
        m_extended = AddReport("extended", 1153, {{"Package ID", 150}, {"#Fields", 60}, {"Field(s) : Value(s)", 485}});
        EndGroup();
        // The extended list holds the most rows: it gets the room.
        m_classic->setMinimumHeight(120);
        m_extended->setMinimumHeight(220);
        Paint(*m_classic);
        Paint(*m_extended);
        SetOkCancel([this] { return m_p.OnOk(); });
        Push();
    }

protected:
    // Just the two selections are read. The rows are a display of what the presenter holds, so
    // they do not travel back.
    void Pull() override
    {
        auto& s = m_p.Edit();
        s.classicSelection = SelectedRow(*m_classic);
        s.extendedSelection = SelectedRow(*m_extended);
    }
    void Push() override
    {
        const auto& s = m_p.View();
        // Set anew on each Push, so the star goes away again once titleMark is false.
        setWindowTitle(s.titleMark ? QStringLiteral("Reserved Data*") : QStringLiteral("Reserved Data"));
        Show(*m_reservedTotal, s.reservedTotal);
        Show(*m_extendedTotal, s.extendedTotal);
        // The selection is handed over together with the rows, so after a move or a delete the
        // marked row is the one the presenter names, not the one the user last clicked.
        FillReport(*m_classic, s.classicRows, s.classicSelection);
        FillReport(*m_extended, s.extendedRows, s.extendedSelection);
    }

private:
    ReservedDataPresenter& m_p;
    QLineEdit* m_reservedTotal;
    QLineEdit* m_extendedTotal;
    QTableWidget* m_classic;
    QTableWidget* m_extended;
};

// ---- Reserved Data Package ----------------------------------------------------------

class ReservedPackageDialog : public EditorDialog {
public:
    // Edits one package as rows of three texts. The list control and the presenter's EditListModel
    // each hold a full copy of the rows, and Pull and Push keep them in step, including the
    // selection mark and the modified flag.
    ReservedPackageDialog(QWidget* parent, ReservedPackagePresenter& p)
        : EditorDialog(parent, QStringLiteral("Reserved Data Package")), m_p(p)
    {
        // Starts without entries; the Push at the end of the constructor fills it from
        // kindEntries.
        m_kind = AddCombo("packageId", 1176, QStringLiteral("Package Header ID"), false, {});
        m_tag = AddLine("packageTag", 1177, QStringLiteral("Package Header ID Tag"));
        m_insert = MakeButton("insertItem", 1178, QStringLiteral("Insert Item"), [this] { m_p.OnInsert(); });
        m_up = MakeButton("moveUp", 1179, QStringLiteral("Move Up"), [this] { m_p.OnMoveUp(); });
        m_down = MakeButton("moveDown", 1180, QStringLiteral("Move Down"), [this] { m_p.OnMoveDown(); });
        m_delete = MakeButton("deleteItem", 1181, QStringLiteral("Delete Item"), [this] { m_p.OnDelete(); });
        AddButtonRow({m_insert, m_up, m_down, m_delete});
        // Made by hand, not through AddReport, because the cells are edited in place. It therefore
        // needs its own object name, colour and place in the grid.
        m_list = new bhctl::CEditListCtrl(this);
        m_list->setObjectName(ControlName("packageData", 1182));
        m_list->InsertColumn(0, QStringLiteral("Longword Hex Data"), 150);
        // Wide enough for the longest parameter name of the kinds
        // ("Number_cfg_ID_Value_Pairs_below").
        m_list->InsertColumn(1, QStringLiteral("Param"), 260);
        m_list->InsertColumn(2, QStringLiteral("Comment"), 200);
        // The three column widths add up to 610, and 24 more makes a minimum width of 634. Change
        // the sum along with the widths above, or the columns no longer fit.
        m_list->setMinimumSize(150 + 260 + 200 + 24, 260);
        Paint(*m_list);
        // rowCount() is the index just past the last row, so the list goes below the controls
        // added so far and spans both grid columns.
        m_grid->addWidget(m_list, m_grid->rowCount(), 0, 1, 2);
        connect(m_kind, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnKindChosen(index); }); });
        SetOkCancel([this] { return m_p.OnOk(); });
        Push();
    }

protected:
    // Rebuilds the model from the control, so cells the user changed in place reach the presenter.
    // Row count, order and texts all come from the control.
    void Pull() override
    {
        auto& s = m_p.Edit();
        s.kindIndex = m_kind->currentIndex();
        bhctl::EditListModel& list = s.list;
        // Rows go from the end, so no remaining row changes its index. The model is empty
        // afterwards, and inserting at r in the next loop simply appends.
        while (list.RowCount() > 0)
            list.RemoveRow(list.RowCount() - 1);
        for (int r = 0; r < m_list->GetItemCount(); ++r) {
            list.InsertRow(r, S(m_list->GetItemText(r, 0)));
            // Column 0 was already filled by InsertRow, so the loop begins at 1.
            for (int c = 1; c < 3; ++c)
                list.SetText(r, c, S(m_list->GetItemText(r, c)));
        }
        // The mark and the modified flag are copied after the rows, so they hold the control's
        // values whatever the rebuild did to them.
        list.SetSelectionMark(m_list->GetSelectionMark());
        list.SetModified(m_list->Modified());
    }
    void Push() override
    {
        const auto& s = m_p.View();
        // The entries go in before the choice, since kindIndex counts within the new entries.
        SetEntries(*m_kind, s.kindEntries);
        ShowChoice(*m_kind, s.kindIndex);
        Show(*m_tag, s.tag);
        m_tag->setEnabled(s.tagEnabled);
        m_insert->setEnabled(s.insertEnabled);
        m_delete->setEnabled(s.deleteEnabled);
        m_up->setEnabled(s.moveUpEnabled);
        m_down->setEnabled(s.moveDownEnabled);
        const bhctl::EditListModel& list = s.list;
        for (int c = 0; c < 3; ++c)
            m_list->SetColumnEditKind(c, list.ColumnEditKind(c));
        // Compares the control with the model so that an unchanged list is not torn down and
        // refilled. The row counts are tested first: with 3 rows against 4, same is false at once
        // and no cell is read past the end. Otherwise both loops stop at the first differing cell.
        bool same = m_list->GetItemCount() == list.RowCount();
        for (int r = 0; same && r < list.RowCount(); ++r)
            for (int c = 0; same && c < 3; ++c)
                same = S(m_list->GetItemText(r, c)) == list.Text(r, c);
        if (!same) {
            // One difference is enough to rebuild everything; there is no update of single cells.
            m_list->DeleteAllItems();
            for (int r = 0; r < list.RowCount(); ++r) {
                m_list->InsertItem(r, Q(list.Text(r, 0)));
                for (int c = 1; c < 3; ++c)
                    m_list->SetItemText(r, c, Q(list.Text(r, c)));
            }
        }
        // Must follow the rebuild, because deleting the rows also removes the marked one and
        // inserting them may touch the modified flag.
        m_list->SetSelectionMark(list.SelectionMark());
        m_list->SetModified(list.Modified());
    }

private:
    ReservedPackagePresenter& m_p;
    QComboBox* m_kind;
    QLineEdit* m_tag;
    QPushButton* m_insert;
    QPushButton* m_up;
    QPushButton* m_down;
    QPushButton* m_delete;
    bhctl::CEditListCtrl* m_list;
};

// ---- Customised-information package and field ------------------------------------------

class NeraPackageDialog : public EditorDialog {
public:
    // The pairs are shown read from the presenter's rows, and Insert, Edit and Delete act through
    // it. Its state has room for a single selected row, although the list allows several.
    NeraPackageDialog(QWidget* parent, NeraPackagePresenter& p) : EditorDialog(parent, QStringLiteral("Dialog")), m_p(p)
    {
        m_list = AddReport("pairs", 1093,
                           {{"Index", 40}, {"ID Name", 60}, {"Value", 100}, {"ID Comment", 200}, {"Value Comment", 200}});
        m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        AddButtonRow({MakeButton("insert", 1090, QStringLiteral("Insert"), [this] { m_p.OnInsert(); }),
                      MakeButton("edit", 1092, QStringLiteral("Edit"), [this] { m_p.OnEdit(); }),
                      MakeButton("delete", 1091, QStringLiteral("Delete"), [this] { m_p.OnDelete(); })});
        SetOkCancel([this] { return m_p.OnOk(); });
        Push();
    }

protected:
    void Pull() override
    {
        // The first selected row, in list order.
        int first = -1;
        // selectedRows() promises no order, so the smallest row number is searched for. With rows
        // 5 and 2 selected, first becomes 5 and then 2; with nothing selected it stays -1.
        for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
            if (first < 0 || index.row() < first)
                first = index.row();
        m_p.Edit().selectedRow = first;
    }
    void Push() override { FillReport(*m_list, m_p.View().rows, m_p.View().selectedRow); }

private:
    NeraPackagePresenter& m_p;
    QTableWidget* m_list;
};

// Four texts go to the presenter and back unchanged in form; the value field differs from the
// others in being a hexadecimal edit.
class NeraFieldDialog : public EditorDialog {
public:
    NeraFieldDialog(QWidget* parent, NeraFieldPresenter& p) : EditorDialog(parent, QStringLiteral("Dialog")), m_p(p)
    {
        m_name = AddLine("idName", 1094, QStringLiteral("ID Name:"), 4);
        m_value = AddHex("value", 1033, QStringLiteral("Value:"), false);
        m_idComment = AddLine("idComment", 1035, QStringLiteral("ID Name Comments:"));
        m_valueComment = AddLine("valueComment", 1034, QStringLiteral("Value Comments:"));
        SetOkCancel([this] { return m_p.OnOk(); });
        setMinimumWidth(420);
        Push();
    }

protected:
    void Pull() override
    {
        auto& s = m_p.Edit();
        s.idName = S(m_name->text());
        s.value = S(m_value->text());
        s.idComment = S(m_idComment->text());
        s.valueComment = S(m_valueComment->text());
    }
    void Push() override
    {
        const auto& s = m_p.View();
        Show(*m_name, s.idName);
        Show(*m_value, s.value);
        Show(*m_idComment, s.idComment);
        Show(*m_valueComment, s.valueComment);
    }

private:
    NeraFieldPresenter& m_p;
    QLineEdit* m_name;
    bhctl::CHexItemEdit* m_value;
    QLineEdit* m_idComment;
    QLineEdit* m_valueComment;
};

}  // namespace

// The dialog classes sit in an unnamed namespace and cannot be named from another source file, so
// this function and the four after it are their way in.
DialogResult RunTimHeader(QWidget* parent, TimHeaderPresenter& presenter)
{
    return RunDialog<TimHeaderDialog>(parent, presenter);
}
DialogResult RunReservedData(QWidget* parent, ReservedDataPresenter& presenter)
{
    return RunDialog<ReservedDataDialog>(parent, presenter);
}
DialogResult RunReservedPackage(QWidget* parent, ReservedPackagePresenter& presenter)
{
    return RunDialog<ReservedPackageDialog>(parent, presenter);
}
DialogResult RunNeraPackage(QWidget* parent, NeraPackagePresenter& presenter)
{
    return RunDialog<NeraPackageDialog>(parent, presenter);
}
DialogResult RunNeraField(QWidget* parent, NeraFieldPresenter& presenter)
{
    return RunDialog<NeraFieldDialog>(parent, presenter);
}

}  // namespace bheditors

// ---- The launchers' calls of these dialogs ----------------------------------------------

using namespace bheditors;

// The descriptor is passed by non-const reference and nothing is copied back afterwards, so edits
// reach it through the presenter.
DialogResult QtChildDialogLauncher::ReservedData(CTimDescriptor& descriptor)
{
    ReservedDataPresenter presenter(Services(), descriptor);
    return RunReservedData(m_parent, presenter);
}

DialogResult QtChildDialogLauncher::ReservedPackage(const std::string& processorType, CReservedPackageData& package)
{
    ReservedPackagePresenter presenter(Services(), processorType, package);
    return RunReservedPackage(m_parent, presenter);
}

// Here the edited package is fetched from the presenter, unlike in ReservedPackage, where nothing
// is copied back after the run.
DialogResult QtChildDialogLauncher::NeraPackage(CReservedPackageData& package)
{
    NeraPackagePresenter presenter(Services(), package);
    const DialogResult result = RunNeraPackage(m_parent, presenter);
    // The assignment happens on Ok alone; after any other answer this method leaves the caller's
    // package as it was. It must stay ahead of the return, while the presenter still exists.
    if (result == DialogResult::Ok)
        package = presenter.Package();
    return result;
}

DialogResult QtChildDialogLauncher::NeraField(NeraFieldTexts& texts)
{
    NeraFieldPresenter presenter(Services(), texts);
    return RunNeraField(m_parent, presenter);
}

// Services and parent window both come from m_children, so the header dialog shares them with the
// dialogs that launcher opens.
DialogResult QtDialogLauncher::TimHeader(BlfFrameState& frame)
{
    TimHeaderPresenter presenter(m_children.Services(), frame);
    return RunTimHeader(m_children.Parent(), presenter);
}
