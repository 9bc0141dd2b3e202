#include "burnhold/widgets/engine_link.h"

QtEngineLink::QtEngineLink(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<RunRecord>("RunRecord");
}

burnhold_engine::WinNotificationCallback QtEngineLink::Callback()
{
    return [this](void* user, int, burnhold_engine::DownloadNotification* record) {
        if (user == nullptr || record == nullptr)
            return;
        // The signal's queued connection keeps its own copy of the record.
        emit RecordArrived(*record);
    };
}

void QtEngineLink::ShowMessage(const std::string& text, const std::string& title)
{
    emit MessageArrived(QString::fromStdString(text), QString::fromStdString(title));
}

std::shared_ptr<void> QtEngineLink::CallbackUser()
{
    return std::shared_ptr<void>(std::shared_ptr<void>(), static_cast<QObject*>(this));
}
