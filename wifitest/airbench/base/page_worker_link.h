// A page's side of its workers (see page_worker.h): mirrors of the check
// boxes and edits the workers read, kept by the user-interface thread as the
// controls change, and the queued changes the workers make.
#pragma once

#include <QPointer>
#include <QWidget>

#include <map>
#include <mutex>
#include <string>

#include "wifitest/airbench/base/controls.h"
#include "wifitest/airbench/base/page_worker.h"

class PageWorkerLink : public airbench::WorkerPage {
public:
    // Made on the user-interface thread once the page's controls exist;
    // `page` receives the queued changes.
    PageWorkerLink(QObject* page, const ControlRegistry& controls);

    // Keeps a mirror of check box or edit `id` from now on (user-interface
    // thread, before a worker reads it).
    void Mirror(int id);

    bool Checked(int id) const override;
    std::string Text(int id) const override;
    void SetText(int id, const std::string& text) override;
    void Enable(int id, bool enabled) override;

private:
    QPointer<QWidget> Target(int id) const;

    QObject* m_page;
    // The mirrors' connections end with the link.
    QObject m_connections;
    // Every control of the page, made on the user-interface thread and only
    // read afterwards.
    std::map<int, QPointer<QWidget>> m_targets;
    mutable std::mutex m_mutex;
    std::map<int, bool> m_checks;
    std::map<int, std::string> m_texts;
};
