/*
 * Collects file paths under entry ids in a fixed array of slots. Slots 0 to EntryCount - 1 are in
 * use, and both Add functions claim the next one. FileCount stays 0 until FinishRequest, which
 * must therefore run after the last addition.
 */
#include "tools/common/rd_request.h"

int FindRequestEntry(const RndRequest& request, uint32_t entryId)
{
    for (int32_t slot = 0; slot < request.EntryCount; ++slot)
        if (request.Entries[slot].EntryId == entryId)
            return slot;
    return -1;
}

int AddRequestFile(RndRequest& request, uint32_t entryId, const std::string& path)
{
    // When several entries share the id, the lowest slot gets the path.
    int slot = FindRequestEntry(request, entryId);
    if (slot < 0) {
        if (request.EntryCount >= RndRequest::kMaxEntries)
            return -1;
        slot = request.EntryCount++;
        request.Entries[slot] = RndRequestEntry{0, entryId, {}};
    }
    request.Entries[slot].Files.push_back(path);
    return slot;
}

int AddRequestEntry(RndRequest& request, uint32_t entryId, const std::vector<std::string>& paths)
{
    if (request.EntryCount >= RndRequest::kMaxEntries)
        return -1;
    const int slot = request.EntryCount++;
    request.Entries[slot] = RndRequestEntry{0, entryId, paths};
    return slot;
}

void FinishRequest(RndRequest& request)
{
    for (int32_t slot = 0; slot < request.EntryCount; ++slot)
        request.Entries[slot].FileCount = static_cast<uint32_t>(request.Entries[slot].Files.size());
}
