#pragma once

// The program's two document templates: the download-status document and
// the BLF document ("Image Property"), each an MDI child of the main
// frame. At most one of each is open.

#include "burnhold/core/ports.h"

#include <QMdiSubWindow>
#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

class CFilePropertyFrame;
class CMainFrame;

class QtDocumentTemplates : public QObject, public DocumentTemplates {
    Q_OBJECT
public:
    static constexpr const char* kDownloadStatusTitle = "Download Status";

    QtDocumentTemplates(bhctl::Prompter& prompter, BlfFileChooser& files, DialogLauncher& dialogs,
                        QObject* parent = nullptr);
    ~QtDocumentTemplates() override;

    // Where the documents go; asked when a document opens (the main frame
    // is made after the templates).
    void SetMainFrameSource(std::function<CMainFrame*()> source) { m_mainFrame = std::move(source); }

    bool QueryCloseBlf() override;
    void CloseAllDocuments() override;
    bool OpenDownloadStatus() override;
    bool OpenBlf(const std::string& path) override;

    // The open BLF's frame, or null.
    CFilePropertyFrame* BlfFrame() const;
    QMdiSubWindow* BlfWindow() const { return m_blf; }
    QMdiSubWindow* DownloadStatusWindow() const { return m_status; }
    int DocumentCount() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The download-status tab names the open BLF while it is the active
    // tab (the frame's title rule); the tab label follows the caption.
    void UpdateStatusCaption();
    CMainFrame* MainFrame() const { return m_mainFrame ? m_mainFrame() : nullptr; }

    bhctl::Prompter& m_prompter;
    BlfFileChooser& m_files;
    DialogLauncher& m_dialogs;
    std::function<CMainFrame*()> m_mainFrame;
    QPointer<QMdiSubWindow> m_status;
    QPointer<QMdiSubWindow> m_blf;
    QMetaObject::Connection m_captionConnection;
};
