// Command-line driver of the raw-to-sparse writer for the comparison
// script: raw_to_sparse <raw image> <sparse image>.
#include <cstdio>

#include "imagetools/flash/sparse_image.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: raw_to_sparse <raw image> <sparse image>\n");
        return 2;
    }
    return ConvertRawToSparse(argv[1], argv[2], 4096) ? 0 : 1;
}
