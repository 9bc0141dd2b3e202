#pragma once

// The window of an open BLF: an MDI child holding the BLF document and its
// image list view. It runs the document's commands the main frame routes
// to it and decides what closing it means.

#include "burnhold/core/blf_document_state.h"

#include <QWidget>

#include <functional>
#include <memory>

class CFilePropertyView;

class CFilePropertyFrame : public QWidget {
    Q_OBJECT
public:
    CFilePropertyFrame(BlfDocumentServices services, QWidget* parent = nullptr);
    ~CFilePropertyFrame() override;

    BlfDocumentState& Document() { return *m_document; }
    CFilePropertyView* View() const { return m_view; }

    // The menu state of a command of the document menu, and running it.
    CommandUi UpdateCommand(int id);
    void RunCommand(int id);

    // How many documents are open, and what closing every document does
    // (the application's templates set them).
    void SetDocumentCount(std::function<int()> count) { m_documentCount = std::move(count); }
    void SetCloseAllDocuments(std::function<void()> closeAll) { m_closeAll = std::move(closeAll); }
    // After closing the frame changed what the main frame shows.
    void SetForgetActiveBlf(std::function<void()> forget) { m_forget = std::move(forget); }

signals:
    // A command ran: menus and the toolbar show its effect.
    void CommandRan();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<BlfDocumentState> m_document;
    CFilePropertyView* m_view;
    std::function<int()> m_documentCount;
    std::function<void()> m_closeAll;
    std::function<void()> m_forget;
};
