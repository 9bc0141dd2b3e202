/*
 * Carries control values to the workers and their changes back. Mirror copies a control's state
 * into a map under the mutex and keeps it current through Qt signals, so Checked and Text answer
 * from the maps without touching a widget. SetText and Enable go the other way: they post a call
 * to the page's thread, and the widget is changed only there.
 */
#include "wifitest/airbench/base/page_worker_link.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMetaObject>

PageWorkerLink::PageWorkerLink(QObject* page, const ControlRegistry& controls) : m_page(page)
{
    // A QPointer turns null when its widget is destroyed, so a queued change that arrives late is
    // skipped.
    for (const auto& [id, widget] : controls.All())
        m_targets.emplace(id, QPointer<QWidget>(widget));
}

void PageWorkerLink::Mirror(int id)
{
    QWidget* widget = Target(id).data();
    if (auto* box = qobject_cast<QAbstractButton*>(widget)) {
        {
            std::lock_guard lock(m_mutex);
            m_checks[id] = box->isChecked();
        }
        // m_connections is the context object: when it is destroyed with the link, the lambda
        // holding `this` is disconnected.
        QObject::connect(box, &QAbstractButton::toggled, &m_connections, [this, id](bool on) {
            std::lock_guard lock(m_mutex);
            m_checks[id] = on;
        });
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        {
            std::lock_guard lock(m_mutex);
            m_texts[id] = edit->text().toStdString();
        }
        QObject::connect(edit, &QLineEdit::textChanged, &m_connections, [this, id](const QString& text) {
            std::lock_guard lock(m_mutex);
            m_texts[id] = text.toStdString();
        });
    }
}

bool PageWorkerLink::Checked(int id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_checks.find(id);
    return it != m_checks.end() && it->second;
}

std::string PageWorkerLink::Text(int id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_texts.find(id);
    return it == m_texts.end() ? std::string() : it->second;
}

void PageWorkerLink::SetText(int id, const std::string& text)
{
    // The lambda owns copies, since the caller's string may be gone when the page's thread runs
    // it.
    QMetaObject::invokeMethod(
        m_page,
        [target = Target(id), text = QString::fromStdString(text)] {
            if (auto* edit = qobject_cast<QLineEdit*>(target.data()))
                edit->setText(text);
        },
        Qt::QueuedConnection);
}

void PageWorkerLink::Enable(int id, bool enabled)
{
    QMetaObject::invokeMethod(
        m_page,
        [target = Target(id), enabled] {
            if (target)
                target->setEnabled(enabled);
        },
        Qt::QueuedConnection);
}

QPointer<QWidget> PageWorkerLink::Target(int id) const
{
    const auto it = m_targets.find(id);
    return it == m_targets.end() ? QPointer<QWidget>() : it->second;
}
