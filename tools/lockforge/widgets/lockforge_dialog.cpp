/*
 * Builds the Lockforge window from CategoryTable and keeps its controls and the presenter's
 * LockforgeState in step. Pull copies all the text, the cells and the check box into the state,
 * and Push copies the state back and refreshes the pictures. Typing and cell edits pull at once;
 * Browse and Generate run Pull, the presenter's command, then Push, so the command sees what is on
 * screen and its changes show. The toggle and lock flags live only in the state, so their buttons
 * call the presenter and redraw two icons. RunLockforge creates the parts and runs the dialog.
 */
#include "tools/lockforge/widgets/lockforge_dialog.h"

#include "burnhold/controls/widgets/edit_list_ctrl.h"
#include "burnhold/controls/widgets/qt_ports.h"
#include "tools/common/dialog_program.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

// Kept outside the lockforge namespace: Q_INIT_RESOURCE declares the resource's init function
// where it is used, and inside a namespace it would name one that does not exist.
static void InitLockforgeResources()
{
    Q_INIT_RESOURCE(lockforge);
}

namespace lockforge {

namespace {

// Joins role and control id into the object name: "browseButton" with 1023 gives
// "browseButton_1023".
QString Id(const char* role, int id)
{
    return QStringLiteral("%1_%2").arg(QLatin1String(role)).arg(id);
}

// Grey leaves the switch for the last return, so there is a result for every value; with no
// default label a compiler can warn when a new Picture is left out.
QIcon PictureIcon(Picture picture)
{
    switch (picture) {
    case Picture::TickOn: return QIcon(QStringLiteral(":/lockforge/images/tick_on.png"));
    case Picture::TickOff: return QIcon(QStringLiteral(":/lockforge/images/tick_off.png"));
    case Picture::PadlockClosed: return QIcon(QStringLiteral(":/lockforge/images/padlock_closed.png"));
    case Picture::PadlockOpen: return QIcon(QStringLiteral(":/lockforge/images/padlock_open.png"));
    case Picture::PadlockGrey: break;
    }
    return QIcon(QStringLiteral(":/lockforge/images/padlock_grey.png"));
}

// The picture each button shows, for tests and screen readers alike.
QString PictureName(Picture picture)
{
    switch (picture) {
    case Picture::TickOn: return QStringLiteral("tick_on");
    case Picture::TickOff: return QStringLiteral("tick_off");
    case Picture::PadlockClosed: return QStringLiteral("padlock_closed");
    case Picture::PadlockOpen: return QStringLiteral("padlock_open");
    case Picture::PadlockGrey: break;
    }
    return QStringLiteral("padlock_grey");
}

}  // namespace

// The resources are registered before the first icon is loaded, and Push comes last because it
// writes through the m_categories pointers that MakeCategory fills in.
LockforgeDialog::LockforgeDialog(LockforgePresenter& presenter, QWidget* parent)
    : QDialog(parent), m_presenter(presenter)
{
    InitLockforgeResources();
    setWindowTitle(QString::fromLatin1(kCaption));
    setObjectName(QStringLiteral("lockforgeDialog_102"));

    auto* top = new QGridLayout;
    top->addWidget(new QLabel(QStringLiteral("MEP File Name:")), 0, 0);
    m_fileName = new QLineEdit;
    m_fileName->setObjectName(Id("fileNameEdit", kFileNameId));
    top->addWidget(m_fileName, 0, 1, 1, 3);
    auto* browse = new QPushButton(QStringLiteral("..."));
    browse->setObjectName(Id("browseButton", kBrowseId));
    // Push buttons in a QDialog are auto-default, so Enter in a text field would click one of
    // them; it is switched off for each button here.
    browse->setAutoDefault(false);
    browse->setMaximumWidth(40);
    top->addWidget(browse, 0, 4);
    auto* generate = new QPushButton;
    generate->setObjectName(Id("generateButton", kGenerateId));
    generate->setIcon(QIcon(QStringLiteral(":/lockforge/images/generate.png")));
    generate->setIconSize(QSize(48, 48));
    generate->setToolTip(QStringLiteral("Generate"));
    generate->setAutoDefault(false);
    top->addWidget(generate, 0, 5, 2, 1);
    top->addWidget(new QLabel(QStringLiteral("Trial Limits:")), 1, 0);
    m_trialLimit = new QLineEdit;
    m_trialLimit->setObjectName(Id("trialLimitEdit", kTrialLimitId));
    m_trialLimit->setMaximumWidth(60);
    top->addWidget(m_trialLimit, 1, 1);
    top->addWidget(new QLabel(QStringLiteral("Unblock Password:")), 1, 2);
    m_unblock = MakePasswordEdit(kUnblockPasswordId, "unblockPasswordEdit");
    top->addWidget(m_unblock, 1, 3);
    m_isOld = new QCheckBox(QStringLiteral("IsOld"));
    m_isOld->setObjectName(Id("isOldCheck", kIsOldId));
    top->addWidget(m_isOld, 1, 4);
    top->setColumnStretch(3, 1);

    const auto& table = CategoryTable();
    auto* groups = new QGridLayout;
    // The first category takes a row of its own across both columns. The others go two to a row:
    // index 1 lands at row 1, column 0, index 2 at row 1, column 1, and index 3 at row 2, column
    // 0.
    groups->addWidget(MakeCategory(table[0]), 0, 0, 1, 2);
    for (size_t i = 1; i < table.size(); ++i)
        groups->addWidget(MakeCategory(table[i]), 1 + static_cast<int>(i - 1) / 2, static_cast<int>(i - 1) % 2);

    auto* help = new QPushButton(QStringLiteral("Help"));
    help->setObjectName(QStringLiteral("helpButton"));
    help->setAutoDefault(false);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(help);
    bottom->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(groups);
    layout->addLayout(bottom);

    connect(browse, &QPushButton::clicked, this, &LockforgeDialog::OnBrowse);
    connect(generate, &QPushButton::clicked, this, &LockforgeDialog::OnGenerate);
    // textEdited reports the user's typing but not setText, so Push does not set off a Pull
    // through it. The IsOld box has no connection; the next Pull reads it, at the latest the one
    // that starts OnGenerate.
    connect(m_trialLimit, &QLineEdit::textEdited, this, &LockforgeDialog::Pull);
    connect(m_fileName, &QLineEdit::textEdited, this, &LockforgeDialog::Pull);
    connect(help, &QPushButton::clicked, this, [this] { m_presenter.OnAbout(); });
    Push();
}

QLineEdit* LockforgeDialog::MakePasswordEdit(int id, const char* role)
{
    auto* edit = new QLineEdit;
    edit->setObjectName(Id(role, id));
    // Shown masked; 16 ASCII characters at most, as the record holds them.
    edit->setEchoMode(QLineEdit::Password);
    // The pattern admits space to tilde, each one byte in UTF-8, so the limit in characters is
    // also the limit in bytes.
    edit->setMaxLength(static_cast<int>(MEPRecord::kPasswordSize));
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\x{20}-\\x{7E}]*")), edit));
    connect(edit, &QLineEdit::textEdited, this, &LockforgeDialog::Pull);
    return edit;
}

QWidget* LockforgeDialog::MakeCategory(const CategoryControls& controls)
{
    // Indexed by the category's value, not by its place in the table; Pull, Push and ShowPictures
    // look it up the same way.
    CategoryWidgets& widgets = m_categories[controls.category];
    auto* group = new QGroupBox;
    group->setObjectName(QStringLiteral("categoryGroup_%1").arg(controls.toggleId));
    widgets.toggle = new QPushButton(QString::fromLatin1(controls.toggleText).trimmed());
    widgets.toggle->setObjectName(Id("toggleButton", controls.toggleId));
    widgets.toggle->setIconSize(QSize(24, 24));
    widgets.toggle->setAutoDefault(false);
    widgets.toggle->setFlat(true);
    widgets.lock = new QPushButton;
    widgets.lock->setObjectName(Id("lockButton", controls.lockId));
    widgets.lock->setIconSize(QSize(24, 24));
    widgets.lock->setAutoDefault(false);
    widgets.lock->setFlat(true);
    auto* head = new QHBoxLayout;
    head->addWidget(widgets.toggle);
    head->addStretch(1);
    head->addWidget(widgets.lock);

    widgets.list = new bhctl::CEditListCtrl;
    widgets.list->setObjectName(Id("list", controls.listId));
    int width = 4;
    for (size_t column = 0; column < controls.columns.size(); ++column) {
        const int at = static_cast<int>(column);
        widgets.list->InsertColumn(at, QString::fromLatin1(controls.columns[column].title),
                                   controls.columns[column].width);
        // The widths were set for a smaller font: a title is never cut.
        const int shown = std::max(controls.columns[column].width,
                                   widgets.list->horizontalHeader()->sectionSizeHint(at));
        widgets.list->setColumnWidth(at, shown);
        width += shown;
        // Plain-text cells: the record reads them as hexadecimal digits.
        widgets.list->SetColumnEditKind(static_cast<int>(column), column == 0 ? 0 : 1);
    }
    widgets.list->horizontalHeader()->setSectionsMovable(true);
    widgets.list->SetTextLimit(controls.textLimit);
    // Column 0 shows the row number from 1. The state's cells leave that column out, so cell 0 of
    // a row is list column 1 in Pull and Push.
    for (int row = 0; row < controls.rows; ++row)
        widgets.list->InsertItem(row, QString::number(row + 1));
    const int rowHeight = widgets.list->verticalHeader()->defaultSectionSize();
    widgets.list->setMinimumSize(width, widgets.list->horizontalHeader()->sizeHint().height() +
                                            rowHeight * controls.rows + 6);
    // Minimum and maximum are equal, which fixes the height so that all rows show: a 24-pixel
    // header and five 22-pixel rows give 24 + 110 + 6 = 140.
    widgets.list->setMaximumHeight(widgets.list->minimumHeight());
    // Connected after the rows are filled: Pull walks all categories, and those not built yet
    // still hold null pointers.
    connect(widgets.list->model(), &QAbstractItemModel::dataChanged, this, &LockforgeDialog::Pull);

    widgets.password = MakePasswordEdit(controls.passwordId, "passwordEdit");
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(new QLabel(QStringLiteral("Password:")));
    passwordRow->addWidget(widgets.password, 1);

    auto* layout = new QVBoxLayout(group);
    layout->addLayout(head);
    if (*controls.groupText)
        layout->addWidget(new QLabel(QString::fromLatin1(controls.groupText)));
    layout->addWidget(widgets.list);
    layout->addLayout(passwordRow);
    layout->addStretch(1);

    const Category category = controls.category;
    connect(widgets.toggle, &QPushButton::clicked, this, [this, category] {
        m_presenter.OnToggle(category);
        ShowPictures(category);
    });
    connect(widgets.lock, &QPushButton::clicked, this, [this, category] {
        m_presenter.OnLock(category);
        ShowPictures(category);
    });
    return group;
}

void LockforgeDialog::ShowPictures(Category category)
{
    const CategoryWidgets& widgets = m_categories[category];
    const Picture toggle = m_presenter.TogglePicture(category);
    const Picture lock = m_presenter.LockPicture(category);
    widgets.toggle->setIcon(PictureIcon(toggle));
    widgets.toggle->setProperty("picture", PictureName(toggle));
    widgets.lock->setIcon(PictureIcon(lock));
    widgets.lock->setProperty("picture", PictureName(lock));
    widgets.toggle->update();
    widgets.lock->update();
}

// Copies all the controls, whichever one changed, so it may run only once all categories are
// built. The enabled and locked flags are left alone, as no control holds them. The state's own
// row and cell counts bound the loops.
void LockforgeDialog::Pull()
{
    LockforgeState& state = m_presenter.State();
    state.fileName = m_fileName->text().toStdString();
    state.trialLimit = m_trialLimit->text().toStdString();
    state.passwords[MEPRecord::kUnblockPassword] = m_unblock->text().toStdString();
    state.isOld = m_isOld->isChecked();
    for (const CategoryControls& controls : CategoryTable()) {
        const CategoryWidgets& widgets = m_categories[controls.category];
        state.passwords[controls.category] = widgets.password->text().toStdString();
        auto& rows = state.cells[controls.category];
        for (size_t row = 0; row < rows.size(); ++row)
            for (size_t cell = 0; cell < rows[row].size(); ++cell)
                rows[row][cell] =
                    widgets.list->GetItemText(static_cast<int>(row), static_cast<int>(cell) + 1).toStdString();
    }
}

void LockforgeDialog::Push()
{
    const LockforgeState& state = m_presenter.State();
    const QSignalBlocker blockName(m_fileName);
    const QSignalBlocker blockLimit(m_trialLimit);
    m_fileName->setText(QString::fromStdString(state.fileName));
    m_trialLimit->setText(QString::fromStdString(state.trialLimit));
    m_unblock->setText(QString::fromStdString(state.passwords[MEPRecord::kUnblockPassword]));
    m_isOld->setChecked(state.isOld);
    for (const CategoryControls& controls : CategoryTable()) {
        const CategoryWidgets& widgets = m_categories[controls.category];
        widgets.password->setText(QString::fromStdString(state.passwords[controls.category]));
        // `state` is the live state, not a copy. Without the blocker, a dataChanged from the first
        // cell set would run Pull, which would overwrite the cells still to be shown with the old
        // text of the list.
        const QSignalBlocker blockList(widgets.list->model());
        const auto& rows = state.cells[controls.category];
        for (size_t row = 0; row < rows.size(); ++row)
            for (size_t cell = 0; cell < rows[row].size(); ++cell)
                widgets.list->SetItemText(static_cast<int>(row), static_cast<int>(cell) + 1,
                                          QString::fromStdString(rows[row][cell]));
        // With the model's signals blocked the view is not told about the new cells, so it has to
        // be repainted by hand.
        widgets.list->viewport()->update();
        ShowPictures(controls.category);
    }
}

void LockforgeDialog::OnBrowse()
{
    Pull();
    m_presenter.OnBrowse();
    Push();
}

// The presenter's result is not used here; Push runs after success and failure alike.
void LockforgeDialog::OnGenerate()
{
    Pull();
    m_presenter.OnGenerate();
    Push();
}

// The order of the locals matters: the presenter refers to the prompter and the chooser, and the
// dialog to the presenter, so each must outlive the one declared after it. A QApplication has to
// exist already, as main makes sure.
int RunLockforge(const std::function<void(LockforgeDialog&)>& started)
{
    bhctl::QtPrompter prompter(nullptr, QString::fromLatin1(kCaption));
    bhctl::QtFileChooser files;
    LockforgePresenter presenter(prompter, files);
    LockforgeDialog dialog(presenter);
    return RunDialogProgram(dialog, prompter, files, started);
}

}  // namespace lockforge
