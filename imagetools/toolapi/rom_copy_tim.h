#pragma once

#include <string>

// The "ImageNum" and "Image_<i>" lines a rom-copy package's cfg.ini gets
// from the FBF TIM file's image records: the TIM itself under its own file
// name, the FBF file as "FBF_h.bin", every other image as "<id>_h.bin", each
// of which `imageFolder` must hold. Appended to `text`. False after the
// message of an unknown TIM version; a record the file does not hold, an id
// that cannot name a file, or an image the folder lacks throws.
bool RomCopyTimImageLines(const std::string& fbfTim, const std::string& imageFolder, std::string& text);
