/*
 * Builds the Qt dialogs for extended reserved data packages, their fields, image maps,
 * instructions and operations, and runs each over a presenter that holds the state and takes the
 * decisions. Pull copies what the widgets hold into the presenter's Edit() state, and Push draws
 * its View() state back onto them. Choices the presenter must react to at once go to it as an
 * index, through Command. Constructors create their widgets before the first Push, because Push
 * uses them without null checks, save for the optional vendor combo boxes.
 */
#include "burnhold/editors/widgets/erd_dialogs.h"

#include "burnhold/controls/widgets/hex_item_edit.h"
#include "burnhold/editors/core/erd_consumer_presenter.h"
#include "burnhold/editors/core/erd_field_presenter.h"
#include "burnhold/editors/core/erd_image_map_presenters.h"
#include "burnhold/editors/core/erd_init_presenters.h"
#include "burnhold/editors/core/erd_instruction_presenters.h"
#include "burnhold/editors/core/erd_operation_presenters.h"
#include "burnhold/editors/core/erd_package_presenter.h"
#include "burnhold/editors/widgets/dialog_kit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QTimer>

namespace bheditors {
namespace {

// Runs `command` whenever the user selects another row of `table`.
template <class Dialog, class Command>
void OnRowSelected(Dialog* dialog, QTableWidget* table, Command command)
{
    // Qt emits itemSelectionChanged for selections made by code as well, so refilling the table in
    // Push can fire it too. A dialog that uses this needs a guard such as m_pushing, or its own
    // Push would start a new command. With the dialog as context object, the connection ends when
    // the dialog is destroyed.
    QObject::connect(table, &QTableWidget::itemSelectionChanged, dialog, command);
}

// The light blue of the image-map and instruction lists.
void Tint(QTableWidget& table)
{
    // The QTableWidget selector keeps the colour on the table itself; a bare property would
    // cascade to its child widgets, such as the headers.
    table.setStyleSheet(QStringLiteral("QTableWidget { background-color: rgb(190, 230, 241); }"));
}

// A title with a trailing "*" while `marked`.
QString Marked(const QString& caption, bool marked)
{
    // Callers pass the plain caption each time, never the current window title, so repeated pushes
    // don't pile up stars.
    return marked ? caption + QStringLiteral("*") : caption;
}

// ---- Extended Reserved Data Package -----------------------------------------------------

class ExtPackageDialog : public EditorDialog {
public:
    ExtPackageDialog(QWidget* parent, ExtPackagePresenter& p)
        : EditorDialog(parent, QStringLiteral("Extended Reserved Data Package")), m_p(p)
    {
        // The choices are filled in once, from the view as it stands now. Push later changes just
        // the selection, so a presenter must have its entries ready before the dialog is built.
        m_entry = AddCombo("packageId", 1186, QStringLiteral("Package ID"), false, m_p.View().entries);
        BeginGroup(QStringLiteral("Package Fields"));
        m_fields = AddReport("fields", 1207, {{"Field Name", 220}, {"Value", 110}});
        m_insert = MakeButton("insertField", 1209, QStringLiteral("Insert Field..."), [this] { m_p.OnInsertField(); });
        m_editField = MakeButton("editField", 1210, QStringLiteral("Edit Field..."), [this] { m_p.OnEditField(); });
        m_up = MakeButton("moveUp", 1211, QStringLiteral("Move Up"), [this] { m_p.OnMoveUp(); });
        m_down = MakeButton("moveDown", 1212, QStringLiteral("Move Down"), [this] { m_p.OnMoveDown(); });
        m_deleteField =
            MakeButton("deleteField", 1213, QStringLiteral("Delete Field"), [this] { m_p.OnDeleteField(); });
        AddButtonRow({m_insert, m_editField, m_up, m_down, m_deleteField});
        EndGroup();
        BeginGroup(QStringLiteral("Nested Packages"));
        m_nested = AddReport("nested", 1208, {{"Package ID", 150}, {"#Fields", 60}, {"Field(s) : Value(s)", 330}});
        m_add = MakeButton("addPackage", 1173, QStringLiteral("Add Package..."), [this] { m_p.OnAddPackage(); });
        m_editPackage =
            MakeButton("editPackage", 1174, QStringLiteral("Edit Package..."), [this] { m_p.OnEditPackage(); });
        m_deletePackage =
            MakeButton("deletePackage", 1175, QStringLiteral("Delete Package"), [this] { m_p.OnDeletePackage(); });
        AddButtonRow({m_add, m_editPackage, m_deletePackage});
        EndGroup();
        // The activated signal comes from the user's choice and not from a selection set by code,
        // so ShowChoice in Push can't set off another command. That is why the combo boxes here
        // need no guard.
        connect(m_entry, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnEntryChosen(index); }); });
        // This is the one dialog here that also tells its presenter about Cancel; the others pass
        // an OK handler alone.
        SetOkCancel([this] { return m_p.OnOk(); }, [this] { m_p.OnCancel(); });
        resize(620, 560);
        // Last on purpose: Push touches the tables, buttons and combo box made above, and sets
        // their first enabled states.
        Push();
    }

protected:
    void Pull() override
    {
        // Only the two selected rows are read back. The package choice is missing here because
        // OnEntryChosen has already reported it. Row selection has no handler of its own in this
        // dialog, so the presenter learns of a new row through Pull, and Push needs no guard while
        // it refills the tables.
        auto& s = m_p.Edit();
        s.fieldRow = SelectedRow(*m_fields);
        s.nestedRow = SelectedRow(*m_nested);
    }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowChoice(*m_entry, s.entry);
        m_entry->setEnabled(s.entryEnabled);
        FillReport(*m_fields, s.fields, s.fieldRow);
        FillReport(*m_nested, s.nested, s.nestedRow);
        m_insert->setEnabled(s.insertField);
        m_editField->setEnabled(s.editField);
        // One flag drives both move buttons, so Move Up is not disabled separately on the first
        // row, nor Move Down on the last. The presenter has to cope with a move past either end.
        m_up->setEnabled(s.moveField);
        m_down->setEnabled(s.moveField);
        m_deleteField->setEnabled(s.deleteField);
        m_nested->setEnabled(s.nestedEnabled);
        m_add->setEnabled(s.addPackage);
        m_editPackage->setEnabled(s.editPackage);
        m_deletePackage->setEnabled(s.deletePackage);
        setWindowTitle(Marked(QStringLiteral("Extended Reserved Data Package"), s.changed));
        // A package with a dialog of its own ended this one.
        if (s.endWith && !m_ending) {
            // Push may run again before the timer fires; the flag keeps a second close from being
            // queued.
            m_ending = true;
            // Copied now, because the lambda runs later and the presenter's view may have changed
            // by then.
            const DialogResult result = *s.endWith;
            // The close waits for the event loop. Push can run in the middle of a command, and it
            // also runs in the constructor, before there is a modal loop to end. With this as
            // context, the call is dropped if the dialog is destroyed first. Any result other than
            // Ok closes the dialog as Rejected.
            QTimer::singleShot(0, this, [this, result] { done(result == DialogResult::Ok ? Accepted : Rejected); });
        }
    }

private:
    ExtPackagePresenter& m_p;
    QComboBox* m_entry;
    QTableWidget* m_fields;
    QTableWidget* m_nested;
    QPushButton* m_insert;
    QPushButton* m_editField;
    QPushButton* m_up;
    QPushButton* m_down;
    QPushButton* m_deleteField;
    QPushButton* m_add;
    QPushButton* m_editPackage;
    QPushButton* m_deletePackage;
    // Set once and never cleared: after the presenter has asked to end, the dialog is on its way
    // out.
    bool m_ending = false;
};

// ---- Reserved Data Package Filed ----------------------------------------------------------

class PackageFieldDialog : public EditorDialog {
public:
    PackageFieldDialog(QWidget* parent, PackageFieldPresenter& p)
        : EditorDialog(parent, QStringLiteral("Reserved Data Package Filed")), m_p(p)
    {
        m_id = AddLine("packageId", 1218, QStringLiteral("Package ID"));
        m_field = AddCombo("fieldName", 1220, QStringLiteral("Field Name"), false, m_p.View().fieldItems);
        m_value = AddHex("fieldValue", 1219, QStringLiteral("Field Value"), false);
        connect(m_field, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnFieldChosen(index); }); });
        // Like activated, textEdited reports the user's typing and not text set by code, so the
        // value shown by Push doesn't come back as a command.
        connect(m_value, &QLineEdit::textEdited, this, [this] { Command([this] { m_p.OnValueTyped(); }); });
        SetOkCancel([this] { return m_p.OnOk(); });
        setMinimumWidth(420);
        Push();
    }

protected:
    void Pull() override
    {
        // The ID and the value are taken as raw text, with no check here, so the presenter must
        // expect empty or partial input. The chosen field is not read, as OnFieldChosen reports it
        // when it changes.
        auto& s = m_p.Edit();
        s.packageId = S(m_id->text());
        s.value = S(m_value->text());
    }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowLineText(*m_id, s.packageId);
        ShowChoice(*m_field, s.selectedItem);
        ShowLineText(*m_value, s.value);
        // The presenter decides on each Push whether the field can be chosen and the value typed;
        // the ID line is not switched here and keeps the state it was built with.
        m_field->setEnabled(s.fieldEnabled);
        m_value->setEnabled(s.valueEnabled);
        setWindowTitle(Marked(QStringLiteral("Reserved Data Package Filed"), s.modified));
    }

private:
    PackageFieldPresenter& m_p;
    QLineEdit* m_id;
    QComboBox* m_field;
    bhctl::CHexItemEdit* m_value;
};

// ---- Consumer Package ---------------------------------------------------------------------

std::vector<std::vector<std::string>> OneColumn(const std::vector<std::string>& texts)
{
    // Report rows are lists of cells, so each text becomes a row of one cell: {"A", "B"} turns
    // into {{"A"}, {"B"}}. Order is kept, which makes a row number valid as an index into the
    // texts. No texts give no rows.
    std::vector<std::vector<std::string>> rows;
    for (const std::string& text : texts)
        rows.push_back({text});
    return rows;
}

// Moves packages between two lists and orders the consumed one. A row chosen in the consumed list
// goes to the presenter at once; a row in the available list is read by Pull when a command needs
// it.
class ConsumerDialog : public EditorDialog {
public:
    ConsumerDialog(QWidget* parent, ConsumerPresenter& p)
        : EditorDialog(parent, QStringLiteral("Consumer Package")), m_p(p)
    {
        m_id = AddCombo("consumerId", 1352, QStringLiteral("Consumer ID"), false, ConsumerPresenter::ConsumerIds());
        auto* lists = new QGridLayout;
        m_consumed = MakeList("consumed", 1354, "Packages to Consume");
        m_available = MakeList("available", 1377, "Available Packages");
        m_consume = MakeButton("consume", 1357, QStringLiteral("<<<"), [this] { m_p.OnConsume(); });
        m_release = MakeButton("release", 1358, QStringLiteral(">>>"), [this] { m_p.OnRelease(); });
        m_up = MakeButton("moveUp", 1355, QStringLiteral("Move Up"), [this] { m_p.OnMoveUp(); });
        m_down = MakeButton("moveDown", 1356, QStringLiteral("Move Down"), [this] { m_p.OnMoveDown(); });
        // The stretches above and below hold the two transfer buttons at mid-height between the
        // lists.
        auto* middle = new QVBoxLayout;
        middle->addStretch(1);
        middle->addWidget(m_consume);
        middle->addWidget(m_release);
        middle->addStretch(1);
        auto* hint = new QLabel(
            QStringLiteral("Select from the list of Available Packages\neach Package are be consumed"), this);
        lists->addWidget(m_consumed, 0, 0);
        lists->addLayout(middle, 0, 1);
        lists->addWidget(m_available, 0, 2);
        auto* moves = new QHBoxLayout;
        moves->addWidget(m_up);
        moves->addWidget(m_down);
        moves->addStretch(1);
        // Row 1 puts the move buttons under the consumed list in column 0, the list they act on,
        // and the hint under the available list in column 2.
        lists->addLayout(moves, 1, 0);
        lists->addWidget(hint, 1, 2);
        // rowCount() is one past the last row, so the lists land below the ID combo box whatever
        // rows came before; they span two columns to use the full width.
        m_grid->addLayout(lists, m_grid->rowCount(), 0, 1, 2);
        connect(m_id, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnConsumerIdChosen(index); }); });
        // The test for m_pushing must come before Command. Without it, refilling the list in Push
        // would count as a choice by the user and lead back into Push while the tables are half
        // filled.
        OnRowSelected(this, m_consumed, [this] {
            if (!m_pushing)
                Command([this] { m_p.OnConsumedRowChosen(SelectedRow(*m_consumed)); });
        });
        SetOkCancel([this] { return m_p.OnOk(); });
        Push();
    }

protected:
    void Pull() override
    {
        auto& s = m_p.Edit();
        s.consumedRow = SelectedRow(*m_consumed);
        s.availableRow = SelectedRow(*m_available);
    }
    void Push() override
    {
        // Raised before the first table is touched and lowered after the last, so selection
        // signals sent in between are ignored.
        m_pushing = true;
        const auto& s = m_p.View();
        ShowChoice(*m_id, s.consumerId);
        FillReportRows(*m_consumed, OneColumn(s.consumed), s.consumedRow);
        FillReportRows(*m_available, OneColumn(s.available), s.availableRow);
        m_consume->setEnabled(s.consumeEnabled);
        m_release->setEnabled(s.releaseEnabled);
        m_up->setEnabled(s.upEnabled);
        m_down->setEnabled(s.downEnabled);
        m_pushing = false;
    }

private:
    QTableWidget* MakeList(const char* role, int id, const char* caption)
    {
        // Built through the kit for its settings, then moved into the grid.
        QTableWidget* table = AddReport(role, id, {{caption, 225}});
        // AddReport has already placed the table in the dialog's grid. Taking it out of the layout
        // doesn't delete the widget or change its parent, so the caller must put it into another
        // layout, as the constructor does with both lists.
        m_grid->removeWidget(table);
        table->setMinimumWidth(250);
        return table;
    }

    ConsumerPresenter& m_p;
    QComboBox* m_id;
    QTableWidget* m_consumed;
    QTableWidget* m_available;
    QPushButton* m_consume;
    QPushButton* m_release;
    QPushButton* m_up;
    QPushButton* m_down;
    // True only while Push runs. It needs its initial value because the selection handler is
    // connected before the first Push.
    bool m_pushing = false;
};

// ---- IMAP Package Dialog and IMAP Image Info Dialog ---------------------------------------

class ImageMapsDialog : public EditorDialog {
public:
    ImageMapsDialog(QWidget* parent, ImageMapsPresenter& p)
        : EditorDialog(parent, QStringLiteral("IMAP Package Dialog")), m_p(p)
    {
        // This number is also used for the hex line of ImageMapInfoDialog, so control numbers are
        // unique within a dialog but not across them.
        m_count = AddLine("count", 1033, QStringLiteral("IMAP Info Num:"));
        // The count comes from the presenter and is shown only; Pull doesn't read it back.
        m_count->setReadOnly(true);
        BeginGroup(QStringLiteral("Images Map Info"));
        m_list = AddReport("maps", 1070,
                           {{"Image ID", 100}, {"Partition", 100}, {"OTA Type", 100}, {"FlashEntry Addr", 150},
                            {"Enable", 80}});
        Tint(*m_list);
        // These buttons are not kept in members because Push never changes their enabled state.
        // Edit and Delete can thus be pressed with no row selected, and the presenter must handle
        // that.
        AddButtonRow({MakeButton("add", 1327, QStringLiteral("Add"), [this] { m_p.OnAdd(); }),
                      MakeButton("edit", 1326, QStringLiteral("Edit"), [this] { m_p.OnEdit(); }),
                      MakeButton("delete", 1328, QStringLiteral("Delete"), [this] { m_p.OnDelete(); })});
        EndGroup();
        SetOkCancel([this] { return m_p.OnOk(); });
        Push();
    }

protected:
    void Pull() override { m_p.Edit().selectedRow = SelectedRow(*m_list); }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowLineText(*m_count, s.count);
        FillReport(*m_list, s.rows, s.selectedRow);
    }

private:
    ImageMapsPresenter& m_p;
    QLineEdit* m_count;
    QTableWidget* m_list;
};

std::vector<std::string> TypeTexts()
{
    std::vector<std::string> texts;
    // Keeps the order of ImageTypes(), because the combo box hands its index, not the text, to
    // OnImageTypeChosen. Sorting or filtering here would make the index point to a different type.
    for (const auto& entry : ImageMapInfoPresenter::ImageTypes())
        texts.push_back(entry.text);
    return texts;
}

// Edits one image map entry. The ID and type reach the presenter as indexes the moment they are
// chosen; partition, address and the enable flag are collected by Pull.
class ImageMapInfoDialog : public EditorDialog {
public:
    ImageMapInfoDialog(QWidget* parent, ImageMapInfoPresenter& p)
        : EditorDialog(parent, QStringLiteral("IMAP Image Info Dialog")), m_p(p)
    {
        m_id = AddCombo("imageId", 1071, QStringLiteral("OTA Image ID:"), false, ImageMapInfoPresenter::ImageIds());
        m_idHex = AddLine("imageIdHex", 1033, {});
        // Filled by Push from the presenter's imageIdHex, so it can follow the combo box above but
        // is not a way to enter an ID.
        m_idHex->setReadOnly(true);
        m_type = AddCombo("imageType", 1072, QStringLiteral("OTA Image Type:"), false, TypeTexts());
        m_partition = AddLine("partition", 1333, QStringLiteral("Partition Number:"));
        // The pattern accepts digits only, but also an empty line and a number of any length, so
        // range and emptiness are left to OnOk. The line edit is the validator's parent and frees
        // it.
        m_partition->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_partition));
        m_address = AddHex("flashEntry", 1034, QStringLiteral("FlashEntry Address:"), true);
        m_enable = AddCheck("enable", 1032, QStringLiteral("Enable"));
        connect(m_id, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnImageIdChosen(index); }); });
        connect(m_type, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnImageTypeChosen(index); }); });
        SetOkCancel([this] { return m_p.OnOk(); });
        setMinimumWidth(420);
        Push();
    }

protected:
    void Pull() override
    {
        auto& s = m_p.Edit();
        s.partition = S(m_partition->text());
        s.address = S(m_address->text());
        s.enable = m_enable->isChecked();
    }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowChoice(*m_id, s.imageId);
        ShowLineText(*m_idHex, s.imageIdHex);
        ShowChoice(*m_type, s.imageType);
        ShowLineText(*m_partition, s.partition);
        ShowLineText(*m_address, s.address);
        ShowChecked(*m_enable, s.enable);
    }

private:
    ImageMapInfoPresenter& m_p;
    QComboBox* m_id;
    QLineEdit* m_idHex;
    QComboBox* m_type;
    QLineEdit* m_partition;
    bhctl::CHexItemEdit* m_address;
    QCheckBox* m_enable;
};

// ---- Initialisation packages ---------------------------------------------------------------

class InitPackageDialog : public EditorDialog {
public:
    // The caption is read through p because the base class is constructed before m_p is bound.
    InitPackageDialog(QWidget* parent, InitPackagePresenter& p) : EditorDialog(parent, Q(p.View().caption)), m_p(p)
    {
        const auto& s = m_p.View();
        // The form is recognised by its exact caption. If the presenter's text changes, this test
        // fails silently and the labels below fall back to the forms with a colon or dots, such as
        // "Instructions..." for "Instructions".
        const bool tz = s.caption == "Trust Zone Initialization Package";
        // Two layouts share this class. With vendor set, the user picks a vendor and a size and
        // the ID is read-only; without it, the ID is typed and there are no combo boxes. The
        // choice is made once, so the presenter's vendor flag must not change while the dialog
        // lives.
        if (s.vendor) {
            m_vendor = AddCombo("ddrVendor", 1075, QStringLiteral("DDR Vendor:"), false, s.vendors);
            m_size = AddCombo("ddrSize", 1080, QStringLiteral("DDR Size:"), false, s.sizes);
            m_id = AddLine("packageId", 1079, QStringLiteral("Package ID:"));
            m_id->setReadOnly(true);
            m_tag = AddLine("packageTag", 1078, QStringLiteral("Package ID Tag:"));
            connect(m_vendor, &QComboBox::activated, this,
                    [this](int index) { Command([this, index] { m_p.OnVendorChosen(index); }); });
            connect(m_size, &QComboBox::activated, this,
                    [this](int index) { Command([this, index] { m_p.OnSizeChosen(index); }); });
        } else {
            m_id = AddLine("packageId", 1348, tz ? QStringLiteral("Package ID") : QStringLiteral("Package ID:"));
            m_tag = AddLine("packageTag", 1349, tz ? QStringLiteral("Package Tag") : QStringLiteral("Package ID Tag:"));
            connect(m_id, &QLineEdit::textEdited, this, [this] { Command([this] { m_p.OnPackageIdTyped(); }); });
        }
        // The tag is read-only in both layouts; it is shown by Push and never pulled.
        m_tag->setReadOnly(true);
        // The two layouts number the same buttons differently: 1076 and 1077 with a vendor, 1350
        // and 1351 without.
        const int instructionsId = s.vendor ? 1076 : 1350;
        const int operationsId = s.vendor ? 1077 : 1351;
        AddButtonRow({MakeButton("instructions", instructionsId,
                                 tz ? QStringLiteral("Instructions") : QStringLiteral("Instructions..."),
                                 [this] { m_p.OnInstructions(); }),
                      MakeButton("operations", operationsId,
                                 tz ? QStringLiteral("Operations") : QStringLiteral("Operations..."),
                                 [this] { m_p.OnOperations(); })});
        SetOkCancel([this] { return m_p.OnOk(); });
        setMinimumWidth(360);
        Push();
    }

protected:
    void Pull() override
    {
        // In the vendor layout the ID line only displays what the presenter holds, so it is not
        // written back.
        if (!m_p.View().vendor)
            m_p.Edit().packageId = S(m_id->text());
    }
    void Push() override
    {
        const auto& s = m_p.View();
        // The pointer tells which layout was built. m_vendor and m_size are created together, so
        // one test covers both.
        if (m_vendor) {
            ShowChoice(*m_vendor, s.vendorChoice);
            ShowChoice(*m_size, s.sizeChoice);
        }
        ShowLineText(*m_id, s.packageId);
        ShowLineText(*m_tag, s.tag);
    }

private:
    InitPackagePresenter& m_p;
    // Null in the layout without a vendor, which Push relies on.
    QComboBox* m_vendor = nullptr;
    QComboBox* m_size = nullptr;
    QLineEdit* m_id;
    QLineEdit* m_tag;
};

// ---- Instructions ---------------------------------------------------------------------------

class InstructionsDialog : public EditorDialog {
public:
    InstructionsDialog(QWidget* parent, InstructionsPresenter& p)
        : EditorDialog(parent, QStringLiteral("Instructions")), m_p(p)
    {
        // These four are made ahead of the list because Push switches them; they get their place
        // in AddButtonRow further down. Insert is never disabled and so is made there without a
        // member.
        m_edit = MakeButton("edit", 1041, QStringLiteral("Edit.."), [this] { m_p.OnEdit(); });
        m_delete = MakeButton("delete", 1044, QStringLiteral("Delete"), [this] { m_p.OnDelete(); });
        m_up = MakeButton("moveUp", 1042, QStringLiteral("MoveUp"), [this] { m_p.OnMoveUp(); });
        m_down = MakeButton("moveDown", 1043, QStringLiteral("MoveDown"), [this] { m_p.OnMoveDown(); });
        BeginGroup(QStringLiteral(
            "Instructions List    ( Select an instruction to edit parameters or move instruction in list )"));
        m_list = AddReport("instructions", 1343,
                           {{"OpCode", 170}, {"Param1", 90}, {"Param2", 90}, {"Param3", 90}, {"Param4", 90},
                            {"Param5", 90}, {"Comment", 200}});
        Tint(*m_list);
        EndGroup();
        AddButtonRow({MakeButton("insert", 1359, QStringLiteral("Insert..."), [this] { m_p.OnInsert(); }), m_edit,
                      m_delete, m_up, m_down});
        // OK accepts without asking the presenter, so there is no last check here: whatever the
        // commands did to the script stands.
        SetOkCancel([this] { return OkAnswer::Accept; });
        resize(900, 420);
        Push();
    }

protected:
    void Pull() override { m_p.Edit().selectedRow = SelectedRow(*m_list); }
    void Push() override
    {
        const auto& s = m_p.View();
        FillReport(*m_list, s.rows, s.selectedRow);
        m_edit->setEnabled(s.editEnabled);
        // Delete follows the flag for Edit, and the two move buttons share another, so the
        // presenter can't switch either button of a pair alone.
        m_delete->setEnabled(s.editEnabled);
        m_up->setEnabled(s.moveEnabled);
        m_down->setEnabled(s.moveEnabled);
    }

private:
    InstructionsPresenter& m_p;
    QTableWidget* m_list;
    QPushButton* m_edit;
    QPushButton* m_delete;
    QPushButton* m_up;
    QPushButton* m_down;
};

// Edits one instruction: an op code, a parameter count, a comment and five fixed parameter slots.
// The number five is repeated in the member arrays, the number tables and the loops, and Pull and
// Push index the presenter's arrays with it as well, so all of them must change together.
class InstructionPropertyDialog : public EditorDialog {
public:
    InstructionPropertyDialog(QWidget* parent, InstructionPropertyPresenter& p)
        : EditorDialog(parent, QStringLiteral("Instruction Property Dialog")), m_p(p)
    {
        m_opCode = AddCombo("opCode", 1045, QStringLiteral("Instruction Op Code"), true,
                            InstructionPropertyPresenter::OpCodeNames());
        m_count = AddLine("parameterCount", 1051, QStringLiteral("Number of Parameters"));
        // Digits only, but empty text passes too, and nothing here caps the count at the five
        // slots.
        m_count->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_count));
        BeginGroup({});
        m_grid->addWidget(new QLabel(QStringLiteral("Value"), this), 0, 1);
        m_grid->addWidget(new QLabel(QStringLiteral(" Description"), this), 0, 2);
        const int valueIds[] = {1052, 1053, 1054, 1055, 1056};
        // A table and not a start value plus k, because the last number, 1038, breaks the run from
        // 1057 to 1060.
        const int descriptionIds[] = {1057, 1058, 1059, 1060, 1038};
        // Row 0 holds the column titles, so slot k goes into row k + 1. For k = 4 that is the
        // label "Parameter 5" in row 5, with the numbers 1056 and 1038.
        for (int k = 0; k < 5; ++k) {
            m_grid->addWidget(new QLabel(QStringLiteral("Parameter %1").arg(k + 1), this), k + 1, 0);
            m_values[k] = new bhctl::CHexItemEdit(this);
            m_values[k]->setObjectName(ControlName("value", valueIds[k]));
            m_values[k]->SetHexMode(true);
            m_grid->addWidget(m_values[k], k + 1, 1);
            m_descriptions[k] = new QLineEdit(this);
            m_descriptions[k]->setObjectName(ControlName("description", descriptionIds[k]));
            m_grid->addWidget(m_descriptions[k], k + 1, 2);
        }
        EndGroup();
        m_comment = AddLine("comment", 1062, QStringLiteral("Comments:"));
        // Only a pick from the list is reported at once. Text typed into the combo box reaches the
        // presenter through Pull, as opCodeText.
        connect(m_opCode, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnOpCodeChosen(index); }); });
        SetOkCancel([this] { return m_p.OnOk(); });
        setMinimumWidth(520);
        Push();
    }

protected:
    void Pull() override
    {
        auto& s = m_p.Edit();
        s.opCodeText = S(m_opCode->currentText());
        s.parameterCount = S(m_count->text());
        // All five slots are read, disabled ones included, so the presenter must go by the count
        // or the enabled flags to tell which values matter.
        for (size_t k = 0; k < 5; ++k) {
            s.values[k] = S(m_values[k]->text());
            s.descriptions[k] = S(m_descriptions[k]->text());
        }
        s.comment = S(m_comment->text());
    }
    void Push() override
    {
        const auto& s = m_p.View();
        ShowChoice(*m_opCode, s.opCode, s.opCodeText);
        // The combo box can hold text that differs from the list entry it points to. If entry 3
        // reads "A" while opCodeText is "B", the line is set back to "B" here, so typed text
        // survives a push. A negative opCode is left to ShowChoice, which gets the text as well.
        if (s.opCode >= 0 && m_opCode->currentText() != Q(s.opCodeText))
            m_opCode->setEditText(Q(s.opCodeText));
        ShowLineText(*m_count, s.parameterCount);
        for (size_t k = 0; k < 5; ++k) {
            ShowLineText(*m_values[k], s.values[k]);
            ShowLineText(*m_descriptions[k], s.descriptions[k]);
            m_values[k]->setEnabled(s.parameterEnabled[k]);
            m_descriptions[k]->setEnabled(s.parameterEnabled[k]);
        }
        ShowLineText(*m_comment, s.comment);
    }

private:
    InstructionPropertyPresenter& m_p;
    QComboBox* m_opCode;
    QLineEdit* m_count;
    bhctl::CHexItemEdit* m_values[5];
    QLineEdit* m_descriptions[5];
    QLineEdit* m_comment;
};

// ---- Operations ---------------------------------------------------------------------------------

class OperationsDialog : public EditorDialog {
public:
    // As in InitPackageDialog, p is used for the caption because m_p is not bound yet. The names
    // further down can use m_p.
    OperationsDialog(QWidget* parent, OperationsPresenter& p) : EditorDialog(parent, Q(p.View().caption)), m_p(p)
    {
        // Takes the first row across two columns, before AddReport adds the list.
        m_grid->addWidget(new QLabel(QStringLiteral("Operations List"), this), 0, 0, 1, 2);
        m_list = AddReport("operations", 1344, {{"OpId", 175}, {"Value", 100}});
        BeginGroup(QStringLiteral("Selected Operation Definition"));
        m_name = AddCombo("operationId", 1345, QStringLiteral("Operation ID"), false, m_p.View().names);
        m_id = AddLine("id", 1346, {});
        m_id->setReadOnly(true);
        m_value = AddHex("operationValue", 1347, QStringLiteral("Operation Value"), false);
        EndGroup();
        m_remove = MakeButton("remove", 1360, QStringLiteral("Remove"), [this] { m_p.OnRemove(); });
        m_up = MakeButton("moveUp", 1361, QStringLiteral("Move Up"), [this] { m_p.OnMoveUp(); });
        m_down = MakeButton("moveDown", 1362, QStringLiteral("Move Down"), [this] { m_p.OnMoveDown(); });
        AddButtonRow({MakeButton("insert", 1359, QStringLiteral("Insert"), [this] { m_p.OnInsert(); }), m_remove, m_up,
                      m_down});
        connect(m_name, &QComboBox::activated, this,
                [this](int index) { Command([this, index] { m_p.OnNameChosen(index); }); });
        connect(m_value, &QLineEdit::textEdited, this, [this] { Command([this] { m_p.OnValueTyped(); }); });
        // The selected row decides what the definition fields show, so a new row goes to the
        // presenter at once. The guard keeps the refill in Push from counting as a choice.
        OnRowSelected(this, m_list, [this] {
            if (!m_pushing)
                Command([this] { m_p.OnRowChosen(SelectedRow(*m_list)); });
        });
        SetOkCancel([this] { return m_p.OnOk(); });
        Push();
    }

protected:
    void Pull() override
    {
        // The row and the typed value are read back. The operation name is not, since OnNameChosen
        // reports it, and the id line only displays.
        auto& s = m_p.Edit();
        s.selectedRow = SelectedRow(*m_list);
        s.value = S(m_value->text());
    }
    void Push() override
    {
        // Covers the whole refill. Without it, filling the list would call OnRowChosen while the
        // fields below still show the previous operation.
        m_pushing = true;
        const auto& s = m_p.View();
        FillReport(*m_list, s.rows, s.selectedRow);
        ShowChoice(*m_name, s.name);
        ShowLineText(*m_id, s.id);
        // An empty value is shown as the bare prefix, so the line is never blank after a push.
        // Pull may then bring back "0x" where the presenter had an empty string, so both have to
        // be taken as no value.
        ShowLineText(*m_value, s.value.empty() ? std::string("0x") : s.value);
        m_name->setEnabled(s.fieldsEnabled);
        m_value->setEnabled(s.fieldsEnabled);
        m_remove->setEnabled(s.removeEnabled);
        m_up->setEnabled(s.moveEnabled);
        m_down->setEnabled(s.moveEnabled);
        m_pushing = false;
    }

private:
    OperationsPresenter& m_p;
    QTableWidget* m_list;
    QComboBox* m_name;
    QLineEdit* m_id;
    bhctl::CHexItemEdit* m_value;
    QPushButton* m_remove;
    QPushButton* m_up;
    QPushButton* m_down;
    // Must start out false and be false again after each Push, or row choices would no longer
    // reach the presenter.
    bool m_pushing = false;
};

}  // namespace

// The dialog classes are in the unnamed namespace, so other sources reach them through these
// functions alone. RunDialog is given the class as template argument, and each class takes a
// parent and its own presenter type; a new dialog here should keep that constructor shape.
DialogResult RunExtPackage(QWidget* parent, ExtPackagePresenter& presenter)
{
    return RunDialog<ExtPackageDialog>(parent, presenter);
}

DialogResult RunPackageField(QWidget* parent, PackageFieldPresenter& presenter)
{
    return RunDialog<PackageFieldDialog>(parent, presenter);
}

DialogResult RunConsumer(QWidget* parent, ConsumerPresenter& presenter)
{
    return RunDialog<ConsumerDialog>(parent, presenter);
}

DialogResult RunImageMaps(QWidget* parent, ImageMapsPresenter& presenter)
{
    return RunDialog<ImageMapsDialog>(parent, presenter);
}

DialogResult RunImageMapInfo(QWidget* parent, ImageMapInfoPresenter& presenter)
{
    return RunDialog<ImageMapInfoDialog>(parent, presenter);
}

// Caption and vendor flag are read while the dialog is built, so the presenter must have both
// settled before this call.
DialogResult RunInitPackage(QWidget* parent, InitPackagePresenter& presenter)
{
    return RunDialog<InitPackageDialog>(parent, presenter);
}

DialogResult RunInstructions(QWidget* parent, InstructionsPresenter& presenter)
{
    return RunDialog<InstructionsDialog>(parent, presenter);
}

DialogResult RunInstructionProperty(QWidget* parent, InstructionPropertyPresenter& presenter)
{
    return RunDialog<InstructionPropertyDialog>(parent, presenter);
}

// As with the other dialogs, only a reference to the presenter is kept, so it must stay alive
// until the call returns.
DialogResult RunOperations(QWidget* parent, OperationsPresenter& presenter)
{
    return RunDialog<OperationsDialog>(parent, presenter);
}

}  // namespace bheditors
