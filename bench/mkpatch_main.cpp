// Writes a patch between two files with the library's patch generators, for
// the side-by-side comparison with the classic tools (bench/patch_compare.sh).
//   mkpatch old new patch                  classic BSDIFF40 patch
//   mkpatch -f SIZE [-n] old new base      fragment files base_<k>_<source>
//   mkpatch -z in out | -d in out          .lzma image file compression / decompression
#include "imagetools/base/zmrbhd_exception.h"
#include "imagetools/flash/bsdiff_patch.h"
#include "imagetools/flash/bsdiff_patch_fragmented.h"
#include "imagetools/flash/lzma_file_codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc == 4 && (std::strcmp(argv[1], "-z") == 0 || std::strcmp(argv[1], "-d") == 0))
        return LzmaFileCodec(argv[2], argv[3], argv[1][1] == 'z' ? 0 : 1) ? 0 : 1;
    if (argc >= 6 && std::strcmp(argv[1], "-f") == 0) {
        const int size = std::atoi(argv[2]);
        const bool nearSearch = std::strcmp(argv[3], "-n") == 0;
        const int first = nearSearch ? 4 : 3;
        if (argc != first + 3)
            return 2;
        std::vector<uint32_t> sources;
        uint32_t checksum = 0;
        uint32_t oldSize = 0;
        const int count = bsdiffpatchFragmented(argv[first], argv[first + 1], argv[first + 2], size,
                                                sources, checksum, oldSize, nearSearch);
        return count < 0 ? 1 : 0;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s old new patch | -f SIZE [-n] old new base\n", argv[0]);
        return 2;
    }
    try {
        return bsdiffpatch(argv[1], argv[2], argv[3]) == 0 ? 0 : 1;
    } catch (const CZMRBHDexception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.GetMessage().c_str());
        return 1;
    }
}
