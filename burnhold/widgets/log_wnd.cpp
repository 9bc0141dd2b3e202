#include "burnhold/widgets/log_wnd.h"

#include "imagetools/base/staged_file.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>

COutputList::COutputList(bhctl::Prompter& prompter, bhctl::FileChooser& files, QWidget* parent)
    : QListWidget(parent),
      m_prompter(prompter),
      m_files(files),
      m_clear(new QAction(QStringLiteral("&Clear"), this)),
      m_freeze(new QAction(QStringLiteral("Freeze"), this)),
      m_save(new QAction(QStringLiteral("&Save to File"), this))
{
    // Every line is one text line: the list need not measure each of
    // thousands of lines again whenever lines are added during a run.
    setUniformItemSizes(true);
    setObjectName(QStringLiteral("outputList"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    connect(m_clear, &QAction::triggered, this, &QListWidget::clear);
    // Freeze is offered and does nothing, as it always has.
    connect(m_save, &QAction::triggered, this, &COutputList::SaveToFile);
}

void COutputList::AddLine(const QString& text)
{
    AddLines(QStringList{text});
}

void COutputList::AddLines(const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    addItems(lines);
    setCurrentRow(count() - 1);
    scrollToBottom();
}

void COutputList::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(m_clear);
    menu.addAction(m_freeze);
    menu.addAction(m_save);
    menu.exec(event->globalPos());
}

void COutputList::SaveToFile()
{
    const auto path = m_files.ChooseSave("Save Output", {}, "Text Files (*.txt)", "txt");
    if (!path)
        return;
    std::string text;
    for (int row = 0; row < count(); ++row) {
        std::string entry = item(row)->text().toStdString();
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t' || entry.back() == '\r' ||
                                  entry.back() == '\n'))
            entry.pop_back();
        text += entry;
        text += '\n';
    }
    CStagedFile out;
    if (!out.Open(*path) || !out.Write(text.data(), text.size()) || !out.Commit())
        m_prompter.Show("Error opening file.", {}, bhctl::BoxIcon::Error);
}

CLogWnd::CLogWnd(bhctl::Prompter& prompter, bhctl::FileChooser& files, QWidget* parent)
    : QDockWidget(QStringLiteral("Debug Log"), parent), m_list(new COutputList(prompter, files, this))
{
    setObjectName(QStringLiteral("debugLogPane_149"));
    setAllowedAreas(Qt::AllDockWidgetAreas);
    setWidget(m_list);
    m_list->AddLine(QString::fromLatin1(kFirstEntry));
    connect(this, &QDockWidget::visibilityChanged, this, [this](bool visible) { m_shown.store(visible); });
}

CLogWnd::~CLogWnd()
{
    CLog::DetachPane(this);
}

void CLogWnd::AddLine(const std::string& line)
{
    // Control characters (the line end, the break inside the stamp, any a
    // library text carries) are not shown.
    QString shown;
    shown.reserve(static_cast<qsizetype>(line.size()));
    for (const QChar c : QString::fromStdString(line)) {
        if (c.unicode() >= 32 && c.unicode() != 127)
            shown.append(c);
    }
    bool first = false;
    {
        std::lock_guard lock(m_pendingMutex);
        first = m_pending.isEmpty();
        m_pending.append(shown);
    }
    // A busy library would otherwise lay the list out once a line.
    if (first)
        QMetaObject::invokeMethod(m_list, [this] { Flush(); }, Qt::QueuedConnection);
}

void CLogWnd::Flush()
{
    QStringList lines;
    {
        std::lock_guard lock(m_pendingMutex);
        lines.swap(m_pending);
    }
    m_list->AddLines(lines);
}
