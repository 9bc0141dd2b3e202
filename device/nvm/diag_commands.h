#pragma once
/* nvm's diagnostics commands: the table of handlers for command ids 2016
 * to 2048 that the diagnostics client runs on its receive task. */

#include <cstddef>
#include <cstdint>

typedef void (*DiagCommandHandler)(const uint8_t* data, size_t length);

constexpr size_t kDiagCommandCount = 33;
/* Handler of command id 2016 + index. */
extern const DiagCommandHandler g_diagCommandTable[kDiagCommandCount];
/* The identifier of the database the PC tool decodes nvm's reports with. */
extern const char g_diagDatabaseId[];
