#pragma once

#include <string>

// Writes the BSDIFF40 patch that turns the old file into the new one: the
// 40-byte header ("BSDIFF40", compressed control and difference lengths, new
// size, old size) and three bzip2 streams (control records, difference
// bytes, extra bytes). Returns 0 when the patch is written; every failure
// throws CZMRBHDexception with the reason, and the patch file is then left
// as it was (a new patch only appears complete).
int bsdiffpatch(const std::string& oldPath, const std::string& newPath, const std::string& patchPath);
