#include "tools/vaultread/widgets/vaultread_dialog.h"

#include "burnhold/controls/widgets/qt_ports.h"
#include "tools/common/dialog_program.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vaultread {

namespace {

QPushButton* Button(const QString& text, const QString& name)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

VaultreadDialog::VaultreadDialog(VaultreadPresenter& presenter, QWidget* parent)
    : QDialog(parent), m_presenter(presenter)
{
    setWindowTitle(QString::fromLatin1(kCaption));
    setObjectName(QStringLiteral("vaultreadDialog_102"));

    auto* exportGroup = new QGroupBox(QStringLiteral("Export Parser File"));
    m_rdPath = new QLineEdit;
    m_rdPath->setObjectName(QStringLiteral("rdPathEdit_1002"));
    m_folder = new QLineEdit;
    m_folder->setObjectName(QStringLiteral("outputFolderEdit_1001"));
    auto* browseRd = Button(QStringLiteral("..."), QStringLiteral("rdBrowseButton_1003"));
    auto* browseFolder = Button(QStringLiteral("..."), QStringLiteral("folderBrowseButton_1004"));
    browseRd->setMaximumWidth(40);
    browseFolder->setMaximumWidth(40);
    auto* grid = new QGridLayout(exportGroup);
    grid->addWidget(new QLabel(QStringLiteral("ReliableData File Name")), 0, 0);
    grid->addWidget(m_rdPath, 0, 1);
    grid->addWidget(browseRd, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("OutPut Parser File Dir")), 1, 0);
    grid->addWidget(m_folder, 1, 1);
    grid->addWidget(browseFolder, 1, 2);
    grid->setColumnStretch(1, 1);

    auto* entriesGroup = new QGroupBox(QStringLiteral("Files Entry Info"));
    m_entries = new QTableWidget(0, 3);
    m_entries->setObjectName(QStringLiteral("entryList_1005"));
    m_entries->setHorizontalHeaderLabels(
        {QStringLiteral("EntryType"), QStringLiteral("File Size(Bytes)"), QStringLiteral("File Name")});
    m_entries->setColumnWidth(0, 80);
    m_entries->setColumnWidth(1, 100);
    m_entries->setColumnWidth(2, 400);
    m_entries->verticalHeader()->hide();
    m_entries->setShowGrid(true);
    m_entries->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_entries->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_entries->setMinimumSize(600, 200);
    QPalette palette = m_entries->palette();
    palette.setColor(QPalette::Base, QColor(190, 230, 241));
    m_entries->setPalette(palette);
    auto* entriesLayout = new QVBoxLayout(entriesGroup);
    entriesLayout->addWidget(m_entries);

    auto* help = Button(QStringLiteral("Help"), QStringLiteral("helpButton"));
    auto* parse = Button(QStringLiteral("Parse"), QStringLiteral("parseButton"));
    parse->setDefault(true);
    auto* quit = Button(QStringLiteral("Quit"), QStringLiteral("quitButton"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(help);
    bottom->addStretch(1);
    bottom->addWidget(parse);
    bottom->addWidget(quit);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(exportGroup);
    layout->addWidget(entriesGroup, 1);
    layout->addLayout(bottom);

    VaultreadPresenter& p = m_presenter;
    connect(browseRd, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnBrowseRd(); }); });
    connect(browseFolder, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnBrowseFolder(); }); });
    connect(parse, &QPushButton::clicked, this, [this, &p] { Command([&p] { p.OnParse(); }); });
    connect(help, &QPushButton::clicked, this, [this] { m_presenter.OnAbout(); });
    connect(quit, &QPushButton::clicked, this, &QDialog::reject);
    Push();
}

void VaultreadDialog::Command(const std::function<void()>& command)
{
    Pull();
    command();
    Push();
}

void VaultreadDialog::Pull()
{
    m_presenter.State().rdPath = m_rdPath->text().toStdString();
    m_presenter.State().outputFolder = m_folder->text().toStdString();
}

void VaultreadDialog::Push()
{
    const VaultreadState& state = m_presenter.State();
    m_rdPath->setText(QString::fromStdString(state.rdPath));
    m_folder->setText(QString::fromStdString(state.outputFolder));
    m_entries->setRowCount(static_cast<int>(state.rows.size()));
    for (size_t i = 0; i < state.rows.size(); ++i) {
        const EntryRow& row = state.rows[i];
        const int at = static_cast<int>(i);
        m_entries->setItem(at, 0, new QTableWidgetItem(QString::fromStdString(row.type)));
        m_entries->setItem(at, 1, new QTableWidgetItem(QString::fromStdString(row.size)));
        m_entries->setItem(at, 2, new QTableWidgetItem(QString::fromStdString(row.name).left(kMaxNameText)));
    }
}

int RunVaultread(const std::function<void(VaultreadDialog&)>& started)
{
    bhctl::QtPrompter prompter(nullptr, QString::fromLatin1(kCaption));
    bhctl::QtFileChooser files;
    VaultreadPresenter presenter(prompter, files);
    VaultreadDialog dialog(presenter);
    return RunDialogProgram(dialog, prompter, files, started);
}

}  // namespace vaultread
