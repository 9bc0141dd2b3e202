/*
 * Runs the property program; its result becomes the exit status.
 */
#include "device/platform/keyshelf.h"

int main(int argc, char** argv)
{
    return keyshelf_main(argc, argv);
}
