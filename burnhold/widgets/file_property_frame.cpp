#include "burnhold/widgets/file_property_frame.h"

#include "burnhold/widgets/file_property_view.h"

#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>

CFilePropertyFrame::CFilePropertyFrame(BlfDocumentServices services, QWidget* parent)
    : QWidget(parent), m_document(std::make_unique<BlfDocumentState>(std::move(services)))
{
    setObjectName(QStringLiteral("blfFrame"));
    m_view = new CFilePropertyView(m_document->ImageList(), [this](int id) { RunCommand(id); }, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

// The view goes before the document whose list it shows.
CFilePropertyFrame::~CFilePropertyFrame()
{
    delete m_view;
    m_view = nullptr;
}

CommandUi CFilePropertyFrame::UpdateCommand(int id)
{
    return m_document->UpdateCommand(id);
}

void CFilePropertyFrame::RunCommand(int id)
{
    m_document->RunCommand(id, m_view->FirstSelectedRow(), m_view->SelectionMark());
    emit CommandRan();
}

void CFilePropertyFrame::closeEvent(QCloseEvent* event)
{
    const int documents = m_documentCount ? m_documentCount() : 2;
    switch (m_document->OnClose(documents)) {
    case FrameCloseAction::Ignore:
        event->ignore();
        return;
    case FrameCloseAction::CloseAllDocuments:
        // Every document goes, this frame with them: after this event.
        event->ignore();
        if (m_forget)
            m_forget();
        if (m_closeAll)
            QTimer::singleShot(0, this, m_closeAll);
        return;
    case FrameCloseAction::CloseFrame:
        // The platform's close saves a modified document without asking;
        // a save that failed keeps the frame open.
        if (!m_document->SaveModified()) {
            event->ignore();
            return;
        }
        if (m_forget)
            m_forget();
        event->accept();
        return;
    }
}
