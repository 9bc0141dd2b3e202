/*
 * Shows the main window and its two child dialogs in Qt and passes each action to a presenter.
 * Most actions follow one pattern: Pull copies the widgets into the presenter, the presenter acts,
 * and Push redraws the widgets from it. Push refills lists and sets boxes without starting another
 * command, because the connections use signals that only user input raises. QtVaultforgeDialogs
 * runs the child dialogs modally and hands their values back only after OK. RunVaultforge creates
 * the ports, the presenter and the window in the order their references need.
 */
#include "tools/vaultforge/widgets/vaultforge_dialog.h"

#include "burnhold/controls/widgets/hex_item_edit.h"
#include "burnhold/controls/widgets/qt_ports.h"
#include "tools/common/dialog_program.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vaultforge {

namespace {

// Joins a role and a number into an object name: "nvmList" and 1000 give nvmList_1000.
QString Id(const char* role, int id)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(role)).arg(id);
}

// The button has no parent yet; it gets one when its layout is installed on a widget. Auto-default
// is switched off because QDialog would otherwise let Enter press whichever of these buttons has
// the focus, rather than the default button.
QPushButton* Button(const QString& text, const QString& name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

// Gives -1 when nothing is selected, the value the presenters use for no selection. Taking the
// first row is enough because these views allow a single selection.
int SelectedRow(const QAbstractItemView& view)
{
    const QModelIndexList rows = view.selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// A row outside the model, -1 included, clears the selection, so a stale index cannot select
// anything. The row count must be current, so call this after the view has been refilled.
void SelectRow(QAbstractItemView& view, int row)
{
    if (row >= 0 && row < view.model()->rowCount())
        view.selectionModel()->select(view.model()->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else
        view.clearSelection();
}

void ShowRows(QTableWidget& table, const std::vector<Row>& rows)
{
    // The rows must exist before setItem is called, and a smaller count drops the surplus rows.
    // The table owns the items it is given and deletes those they replace.
    table.setRowCount(static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        table.setItem(static_cast<int>(i), 0, new QTableWidgetItem(QString::fromStdString(rows[i].id)));
        table.setItem(static_cast<int>(i), 1, new QTableWidgetItem(QString::fromStdString(rows[i].names)));
    }
}

// Clearing the list also loses its selection, so a caller that wants to keep one must call
// SelectRow afterwards.
void ShowItems(QListWidget& list, const std::vector<std::string>& items)
{
    list.clear();
    for (const std::string& item : items)
        list.addItem(QString::fromStdString(item));
}

// The reverse of ShowItems. Both directions convert through UTF-8, so names outside ASCII survive
// the round trip.
std::vector<std::string> Items(const QListWidget& list)
{
    std::vector<std::string> items;
    for (int i = 0; i < list.count(); ++i)
        items.push_back(list.item(i)->text().toStdString());
    return items;
}

bhctl::CHexItemEdit* HexEdit(int id)
{
    auto* edit = new bhctl::CHexItemEdit;
    edit->setObjectName(Id("idEdit", id));
    edit->SetHexMode(true);
    return edit;
}

// OK and Cancel end the dialog through accept and reject. Accept also raises the accepted signal,
// on which the child dialogs copy their fields into the presenter.
QDialogButtonBox* OkCancel(QDialog& dialog)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

// Builds the widgets group by group, then connects them and finally shows the presenter's state.
// The presenter is held by reference and must outlive the window. Buttons whose enabled state
// changes are members, because Push needs them; the others stay local and belong to the window
// through its layouts.
VaultforgeDialog::VaultforgeDialog(VaultforgePresenter& presenter, QWidget* parent)
    : QDialog(parent), m_presenter(presenter)
{
    setWindowTitle(QString::fromLatin1(kCaption));
    setObjectName(QStringLiteral("vaultforgeDialog_102"));

    auto* paths = new QGridLayout;
    int line = 0;
    // Each call uses one grid line and moves on. With the two check boxes in between, the lines
    // are 0 first IMEI, 1 check box, 2 second IMEI, 3 MEP, 4 check box, 5 second MEP.
    const auto addPath = [&](const PathRow& row) {
        paths->addWidget(row.label, line, 0);
        paths->addWidget(row.edit, line, 1);
        paths->addWidget(row.browse, line, 2);
        ++line;
    };
    // A label number of 0 leaves the label without an object name.
    m_firstImei = MakePathRow(QStringLiteral("First IMEI File Path:"), "firstImei", 0, 1001, 1003);
    m_secondImeiCheck = new QCheckBox(QStringLiteral("Secondary IMEI Enable"));
    m_secondImeiCheck->setObjectName(Id("secondImeiCheck", 1026));
    m_secondImei = MakePathRow(QStringLiteral("Second IMEI File Path:"), "secondImei", 1027, 1008, 1009);
    m_mep = MakePathRow(QStringLiteral("MEP File Path:"), "mep", 0, 1002, 1004);
    m_secondMepCheck = new QCheckBox(QStringLiteral("Secondary MEP Enable"));
    m_secondMepCheck->setObjectName(Id("secondMepCheck", 1029));
    m_secondMep = MakePathRow(QStringLiteral("Second MEP File Path:"), "secondMep", 1030, 1015, 1016);
    addPath(m_firstImei);
    // The box takes the current line and spans all three columns; the post-increment leaves the
    // next line free for the path row below it.
    paths->addWidget(m_secondImeiCheck, line++, 0, 1, 3);
    addPath(m_secondImei);
    addPath(m_mep);
    paths->addWidget(m_secondMepCheck, line++, 0, 1, 3);
    addPath(m_secondMep);
    paths->setColumnStretch(1, 1);

    auto* nvmGroup = new QGroupBox(QStringLiteral("NVM File List"));
    m_nvm = new QListWidget;
    m_nvm->setObjectName(Id("nvmList", 1000));
    m_nvm->setMinimumHeight(70);
    auto* nvmAdd = Button(QStringLiteral("Add"), Id("nvmAddButton", 1005));
    m_nvmRemove = Button(QStringLiteral("Remove"), Id("nvmRemoveButton", 1006));
    m_nvmRemoveAll = Button(QStringLiteral("Remove All"), Id("nvmRemoveAllButton", 1007));
    auto* nvmButtons = new QVBoxLayout;
    for (QPushButton* button : {nvmAdd, m_nvmRemove, m_nvmRemoveAll})
        nvmButtons->addWidget(button);
    nvmButtons->addStretch(1);
    auto* nvmLayout = new QHBoxLayout(nvmGroup);
    nvmLayout->addWidget(m_nvm, 1);
    nvmLayout->addLayout(nvmButtons);

    auto* customGroup = new QGroupBox(QStringLiteral("User Customized Entry Type File List"));
    m_custom = MakeRecordList(1010, QStringLiteral("File Name List"));
    auto* customAdd = Button(QStringLiteral("Add"), Id("customAddButton", 1011));
    m_customEdit = Button(QStringLiteral("Edit"), Id("customEditButton", 1012));
    m_customRemove = Button(QStringLiteral("Remove"), Id("customRemoveButton", 1013));
    m_customRemoveAll = Button(QStringLiteral("Remove All"), Id("customRemoveAllButton", 1014));
    auto* customButtons = new QVBoxLayout;
    for (QPushButton* button : {customAdd, m_customEdit, m_customRemove, m_customRemoveAll})
        customButtons->addWidget(button);
    customButtons->addStretch(1);
    auto* customLayout = new QHBoxLayout(customGroup);
    customLayout->addWidget(m_custom, 1);
    customLayout->addLayout(customButtons);

    auto* dirGroup = new QGroupBox(QStringLiteral("User Customized Entry Type Directory List"));
    m_dirs = MakeRecordList(1020, QStringLiteral("Directory Name"));
    auto* dirAdd = Button(QStringLiteral("Add"), Id("dirAddButton", 1021));
    m_dirEdit = Button(QStringLiteral("Edit"), Id("dirEditButton", 1024));
    m_dirRemove = Button(QStringLiteral("Remove"), Id("dirRemoveButton", 1022));
    m_dirRemoveAll = Button(QStringLiteral("Remove All"), Id("dirRemoveAllButton", 1023));
    auto* dirButtons = new QVBoxLayout;
    for (QPushButton* button : {dirAdd, m_dirEdit, m_dirRemove, m_dirRemoveAll})
        dirButtons->addWidget(button);
    dirButtons->addStretch(1);
    auto* dirLayout = new QHBoxLayout(dirGroup);
    dirLayout->addWidget(m_dirs, 1);
    dirLayout->addLayout(dirButtons);

    auto* outputLine = new QGridLayout;
    m_output = MakePathRow(QStringLiteral("Output RD File:"), "output", 0, 1017, 1018);
    outputLine->addWidget(m_output.label, 0, 0);
    outputLine->addWidget(m_output.edit, 0, 1);
    outputLine->addWidget(m_output.browse, 0, 2);
    outputLine->setColumnStretch(1, 1);

    m_heron = new QCheckBox(QStringLiteral("IsHERON"));
    m_heron->setObjectName(Id("heronCheck", 1028));
    auto* help = Button(QStringLiteral("Help"), QStringLiteral("helpButton"));
    auto* generate = Button(QStringLiteral("Generate"), QStringLiteral("generateButton"));
    // Enter in a field therefore starts the build, as the other buttons are not auto-default.
    generate->setDefault(true);
    auto* exitButton = Button(QStringLiteral("Exit"), QStringLiteral("exitButton"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_heron);
    bottom->addStretch(1);
    bottom->addWidget(help);
    bottom->addWidget(generate);
    bottom->addWidget(exitButton);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(paths);
    layout->addWidget(nvmGroup);
    layout->addWidget(customGroup);
    layout->addWidget(dirGroup);
    layout->addLayout(outputLine);
    layout->addLayout(bottom);
    // The height comes from the finished layout, so this must stay after the last widget has been
    // added.
    resize(660, minimumSizeHint().height());

    // The lambdas capture this reference by reference, which binds them to the presenter itself
    // and not to the local name. They stay valid after the constructor returns, for as long as the
    // presenter lives.
    VaultforgePresenter& p = m_presenter;
    connect(m_firstImei.browse, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnBrowse(PathField::FirstImei); }); });
    connect(m_secondImei.browse, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnBrowse(PathField::SecondImei); }); });
    connect(m_mep.browse, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnBrowse(PathField::Mep); }); });
    connect(m_secondMep.browse, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnBrowse(PathField::SecondMep); }); });
    connect(m_output.browse, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnBrowseOutput(); }); });
    // The clicked signal is raised by the user, not by setChecked. With toggled, the setChecked
    // calls in Push could run the command again and flip the flag back.
    connect(m_secondImeiCheck, &QCheckBox::clicked, this, [this, &p] { Command([&p] { p.OnSecondImei(); }); });
    connect(m_secondMepCheck, &QCheckBox::clicked, this, [this, &p] { Command([&p] { p.OnSecondMep(); }); });
    connect(m_heron, &QCheckBox::clicked, this, [this, &p](bool on) { Command([&p, on] { p.OnHeron(on); }); });
    connect(nvmAdd, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnNvmAdd(); }); });
    connect(m_nvmRemove, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnNvmRemove(); }); });
    connect(m_nvmRemoveAll, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnNvmRemoveAll(); }); });
    connect(customAdd, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnCustomAdd(); }); });
    connect(m_customEdit, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnCustomEdit(); }); });
    connect(m_customRemove, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnCustomRemove(); }); });
    connect(m_customRemoveAll, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnCustomRemoveAll(); }); });
    connect(dirAdd, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnDirAdd(); }); });
    connect(m_dirEdit, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnDirEdit(); }); });
    connect(m_dirRemove, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnDirRemove(); }); });
    connect(m_dirRemoveAll, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnDirRemoveAll(); }); });
    // The About box neither reads nor changes the state, so it needs no Pull or Push around it.
    connect(help, &QPushButton::clicked, this, [&p] { p.OnAbout(); });
    connect(generate, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnGenerate(); }); });
    connect(exitButton, &QPushButton::clicked, this, &QDialog::reject);
    // The textEdited signal is raised by typing but not by setText. With textChanged, the first
    // setText in Push would call Pull while the other fields still show old text, and would write
    // that old text back into the state.
    for (const PathRow* row : {&m_firstImei, &m_secondImei, &m_mep, &m_secondMep, &m_output})
        connect(row->edit, &QLineEdit::textEdited, this, &VaultforgeDialog::Pull);
    // Comes last because it touches nearly every widget made above. It also gives the second path
    // rows and the list buttons their first enabled state.
    Push();
}

// Builds the three widgets of one path line and names them from the role: "mep" with 1002 and 1004
// gives mepEdit_1002 and mepBrowse_1004. The caller puts them into a layout, which gives them
// their parent.
VaultforgeDialog::PathRow VaultforgeDialog::MakePathRow(const QString& text, const char* role, int labelId,
                                                        int editId, int browseId)
{
    PathRow row;
    row.label = new QLabel(text);
    if (labelId != 0)
        row.label->setObjectName(Id((std::string(role) + "Label").c_str(), labelId));
    row.edit = new QLineEdit;
    row.edit->setObjectName(Id((std::string(role) + "Edit").c_str(), editId));
    row.browse = Button(QStringLiteral("..."), Id((std::string(role) + "Browse").c_str(), browseId));
    row.browse->setMaximumWidth(40);
    return row;
}

// Makes an empty table of two columns for ids and names. The first column is as wide as a sample
// id plus 12 pixels, but at least 80: a text of 60 pixels gives 72 and so 80, one of 78 gives 90.
QTableWidget* VaultforgeDialog::MakeRecordList(int id, const QString& secondColumn)
{
    auto* table = new QTableWidget(0, 2);
    table->setObjectName(Id("recordList", id));
    table->setHorizontalHeaderLabels({QStringLiteral("EntryType ID"), secondColumn});
    // 80 pixels were meant for a smaller font: an id is never cut.
    table->setColumnWidth(0, std::max(80, table->fontMetrics().horizontalAdvance(QStringLiteral("0xCAFE0010")) + 12));
    table->setColumnWidth(1, 450);
    table->verticalHeader()->hide();
    table->setShowGrid(true);
    // Whole rows must be selected, because SelectedRow asks for selected rows and Qt reports only
    // those with every column selected.
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // The cells are for display only. Pull does not read them back, so text typed into a cell
    // would be lost at the next Push.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setMinimumHeight(90);
    // The palette is a copy; the new background shows only once it has been set back on the table.
    QPalette palette = table->palette();
    palette.setColor(QPalette::Base, QColor(190, 230, 241));
    table->setPalette(palette);
    return table;
}

// Runs one presenter command between a Pull and a Push. The Pull comes first because a change of
// selection alone raises no update here, and Remove or Edit would otherwise act on an old row. The
// Push then shows whatever the command changed, including the case where the user cancelled and
// nothing did.
void VaultforgeDialog::Command(const std::function<void()>& command)
{
    Pull();
    command();
    Push();
}

// Copies the path texts and selected rows, but not the check boxes, whose flags belong to the
// presenter. If the second IMEI box were read here, a click would first set the flag to true and
// OnSecondImei would then flip it back to false. The lists are not read either, since they change
// only through presenter commands.
void VaultforgeDialog::Pull()
{
    VaultforgeState& state = m_presenter.State();
    state.firstImei = m_firstImei.edit->text().toStdString();
    state.secondImei = m_secondImei.edit->text().toStdString();
    state.mep = m_mep.edit->text().toStdString();
    state.secondMep = m_secondMep.edit->text().toStdString();
    state.output = m_output.edit->text().toStdString();
    state.nvmSelected = SelectedRow(*m_nvm);
    state.customSelected = SelectedRow(*m_custom);
    state.dirSelected = SelectedRow(*m_dirs);
}

// Redraws the whole window from the state, whatever the command changed. It raises no command
// itself, so it can follow each one.
void VaultforgeDialog::Push()
{
    const VaultforgeState& state = m_presenter.State();
    m_firstImei.edit->setText(QString::fromStdString(state.firstImei));
    m_secondImei.edit->setText(QString::fromStdString(state.secondImei));
    m_mep.edit->setText(QString::fromStdString(state.mep));
    m_secondMep.edit->setText(QString::fromStdString(state.secondMep));
    m_output.edit->setText(QString::fromStdString(state.output));
    m_secondImeiCheck->setChecked(state.secondImeiEnabled);
    m_secondMepCheck->setChecked(state.secondMepEnabled);
    m_heron->setChecked(state.heron);
    // The casts give the three different widget types one common type, which a braced list in a
    // range-for needs.
    for (QWidget* control : {static_cast<QWidget*>(m_secondImei.label), static_cast<QWidget*>(m_secondImei.edit),
                             static_cast<QWidget*>(m_secondImei.browse)})
        control->setEnabled(state.secondImeiEnabled);
    for (QWidget* control : {static_cast<QWidget*>(m_secondMep.label), static_cast<QWidget*>(m_secondMep.edit),
                             static_cast<QWidget*>(m_secondMep.browse)})
        control->setEnabled(state.secondMepEnabled);

    // The list is refilled before its row is selected, since refilling drops the selection. The
    // same order holds for the two tables below.
    ShowItems(*m_nvm, state.nvm);
    SelectRow(*m_nvm, state.nvmSelected);
    // Enabled while the list has items, even if none is selected; the presenter ignores a Remove
    // without a valid row.
    m_nvmRemove->setEnabled(m_presenter.NvmRemoveEnabled());
    m_nvmRemoveAll->setEnabled(m_presenter.NvmRemoveEnabled());
    ShowRows(*m_custom, state.customRows);
    SelectRow(*m_custom, state.customSelected);
    for (QPushButton* button : {m_customEdit, m_customRemove, m_customRemoveAll})
        button->setEnabled(m_presenter.CustomEditEnabled());
    ShowRows(*m_dirs, state.dirRows);
    SelectRow(*m_dirs, state.dirSelected);
    for (QPushButton* button : {m_dirEdit, m_dirRemove, m_dirRemoveAll})
        button->setEnabled(m_presenter.DirEditEnabled());
}

// Builds the dialog for one custom file entry around a presenter that the caller owns. It keeps
// its own Pull and Push, because the values it edits live in that presenter and not in the main
// window's state.
CustomEntryTypeDialog::CustomEntryTypeDialog(CustomEntryTypePresenter& presenter, QWidget* parent)
    : QDialog(parent), m_presenter(presenter)
{
    setWindowTitle(QString::fromLatin1(kCustomEntryCaption));
    setObjectName(QStringLiteral("customEntryTypeDialog_130"));
    m_id = HexEdit(1012);
    auto* idLine = new QHBoxLayout;
    idLine->addWidget(new QLabel(QStringLiteral("EntryTypeID:")));
    idLine->addWidget(m_id, 1);

    auto* group = new QGroupBox(QStringLiteral("Entry File List"));
    m_files = new QListWidget;
    m_files->setObjectName(Id("fileList", 1015));
    auto* add = Button(QStringLiteral("Add"), Id("addButton", 1005));
    m_remove = Button(QStringLiteral("Remove"), Id("removeButton", 1006));
    m_removeAll = Button(QStringLiteral("RemoveAll"), Id("removeAllButton", 1017));
    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {add, m_remove, m_removeAll})
        buttons->addWidget(button);
    buttons->addStretch(1);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->addWidget(m_files, 1);
    groupLayout->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(idLine);
    layout->addWidget(group);
    layout->addWidget(OkCancel(*this));
    resize(480, sizeHint().height());

    // Does the work of the main window's Command. Each connection below stores a copy of this
    // lambda, which is necessary because the local one ends with the constructor while the clicks
    // come later. It captures only the dialog pointer.
    const auto command = [this](const std::function<void()>& what) {
        Pull();
        what();
        Push();
    };
    CustomEntryTypePresenter& p = m_presenter;
    connect(add, &QPushButton::clicked, this, [command, &p] { command([&p] { p.OnAdd(); }); });
    connect(m_remove, &QPushButton::clicked, this, [command, &p] { command([&p] { p.OnRemove(); }); });
    connect(m_removeAll, &QPushButton::clicked, this, [command, &p] { command([&p] { p.OnRemoveAll(); }); });
    // Typing is not followed in this dialog, so OK needs a last Pull to take over the id text.
    // Cancel raises no accepted signal and skips it.
    connect(this, &QDialog::accepted, this, &CustomEntryTypeDialog::Pull);
    Push();
}

// Unlike the main window, this reads the files back from the list widget. The list must therefore
// hold the complete file names, as ShowItems writes them.
void CustomEntryTypeDialog::Pull()
{
    m_presenter.idText = m_id->text().toStdString();
    m_presenter.files = Items(*m_files);
    m_presenter.selected = SelectedRow(*m_files);
}

// The buttons follow the number of files, so Remove and RemoveAll are disabled as soon as the last
// file is gone.
void CustomEntryTypeDialog::Push()
{
    m_id->setText(QString::fromStdString(m_presenter.idText));
    ShowItems(*m_files, m_presenter.files);
    SelectRow(*m_files, m_presenter.selected);
    m_remove->setEnabled(m_presenter.RemoveEnabled());
    m_removeAll->setEnabled(m_presenter.RemoveEnabled());
}

// Builds the dialog for one custom folder entry. The id field spans the two columns that the
// folder field and its browse button share below it.
CusDirTypeDialog::CusDirTypeDialog(CusDirTypePresenter& presenter, QWidget* parent)
    : QDialog(parent), m_presenter(presenter)
{
    setWindowTitle(QString::fromLatin1(kCustomDirCaption));
    setObjectName(QStringLiteral("cusDirTypeDialog_131"));
    m_id = HexEdit(1017);
    m_folder = new QLineEdit;
    m_folder->setObjectName(Id("folderEdit", 1018));
    auto* browse = Button(QStringLiteral("..."), Id("browseButton", 1025));
    browse->setMaximumWidth(40);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Entry Type ID:")), 0, 0);
    grid->addWidget(m_id, 0, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Entry Directory:")), 1, 0);
    grid->addWidget(m_folder, 1, 1);
    grid->addWidget(browse, 1, 2);
    grid->setColumnStretch(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(OkCancel(*this));
    resize(480, sizeHint().height());

    connect(browse, &QPushButton::clicked, this, [this] {
        // Takes a typed folder and id into the presenter first: the chooser then starts from that
        // folder, and the Push afterwards does not put back an older id.
        Pull();
        m_presenter.OnBrowse();
        Push();
    });
    connect(this, &QDialog::accepted, this, &CusDirTypeDialog::Pull);
    Push();
}

// Runs before a browse and on OK, the two moments at which the presenter's values are used.
void CusDirTypeDialog::Pull()
{
    m_presenter.idText = m_id->text().toStdString();
    m_presenter.folder = m_folder->text().toStdString();
}

void CusDirTypeDialog::Push()
{
    // The limit must be set before the text, because QLineEdit cuts a text longer than its current
    // limit. A folder of 40 characters gives a limit of 116, one of 150 gives 150. The limit is
    // worked out anew at each Push, so it falls back to 116 after a shorter folder is chosen.
    const QString folder = QString::fromStdString(m_presenter.folder);
    // Typing stops at 116 characters; a longer folder chosen in the browser
    // is shown whole rather than cut into another folder's name.
    m_folder->setMaxLength(std::max(static_cast<int>(folder.size()), kMaxFolderText));
    m_id->setText(QString::fromStdString(m_presenter.idText));
    m_folder->setText(folder);
}

// Runs the dialog on a presenter that has its own copies, so Cancel leaves both arguments
// untouched. The dialog is declared after the presenter it refers to and is therefore destroyed
// before it.
bool QtVaultforgeDialogs::RunCustomEntry(std::string& idText, std::vector<std::string>& files)
{
    CustomEntryTypePresenter presenter(m_prompter, m_files, idText, files);
    CustomEntryTypeDialog dialog(presenter, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // The accepted signal has already run the dialog's Pull by the time exec returns, so the
    // presenter holds the final values.
    idText = presenter.idText;
    files = presenter.files;
    return true;
}

// Works like RunCustomEntry, with a folder in place of the file list. This presenter shows no
// messages and so takes no prompter.
bool QtVaultforgeDialogs::RunCustomDirectory(std::string& idText, std::string& folder)
{
    CusDirTypePresenter presenter(m_files, idText, folder);
    CusDirTypeDialog dialog(presenter, m_parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    idText = presenter.idText;
    folder = presenter.folder;
    return true;
}

// Builds the objects in the order of their references, and they are destroyed in reverse, so
// nothing outlives what it refers to.
int RunVaultforge(const std::function<void(VaultforgeDialog&)>& started)
{
    bhctl::QtPrompter prompter(nullptr, QString::fromLatin1(kCaption));
    bhctl::QtFileChooser files;
    QtVaultforgeDialogs dialogs(prompter, files);
    VaultforgePresenter presenter(prompter, files, dialogs);
    VaultforgeDialog dialog(presenter);
    // The child dialogs' runner is needed by the presenter, and the presenter by the window, so
    // the window can only be made known here. It must happen before the program starts running, so
    // that child dialogs open with the window as parent.
    dialogs.SetParent(&dialog);
    return RunDialogProgram(dialog, prompter, files, started);
}

}  // namespace vaultforge
