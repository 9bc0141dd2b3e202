#pragma once

#include "imagetools/toolapi/rnd_builder.h"

#include <cstdint>
#include <string>
#include <vector>

// The entry request every reliable-data front fills (the command-line
// builders and the Vaultforge dialog).
using RndRequest = RndBuildRequest;

// The line a front prints when a request would need a 101st entry.
inline constexpr const char* kTooManyEntriesText =
    "\nError: Too many entry types, a reliable data file holds at most 100!\n";

// The slot holding the entry id, or -1 when the request has none.
int FindRequestEntry(const RndRequest& request, uint32_t entryId);

// Appends the path to the entry of its id, or starts a new entry at the end
// of the request, so that entries stay in the order their ids first
// appeared and files in the order given. Returns the entry's slot, or -1
// when a new entry is needed and the request already holds 100.
int AddRequestFile(RndRequest& request, uint32_t entryId, const std::string& path);

// Starts an entry of its own at the end of the request, also when an
// earlier one has the same id (the dialog's second IMEI and MEP, and each
// custom record, are entries of their own). Returns the entry's slot, or -1
// when the request already holds 100.
int AddRequestEntry(RndRequest& request, uint32_t entryId, const std::vector<std::string>& paths);

// Sets every used entry's file count to the length of its list.
void FinishRequest(RndRequest& request);
