#pragma once

// The engine's notification record handed to the console.

#include "download/linux/download_engine.h"
#include "tools/bhdl_linux/bhdl.h"

namespace bhdl {

inline void OnDownloadNotify(DownloadNotification* record) {
    Event event;
    event.kind = record->Kind;
    event.percentage = record->Percentage;
    event.message = record->Message;
    event.name = record->DeviceName;
    event.badBlocks = &record->BadBlocks;
    event.crcs = &record->Crcs;
    Notify(event);
}

}  // namespace bhdl
