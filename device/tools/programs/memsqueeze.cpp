/*
 * Passes the arguments to memsqueeze::run, whose result becomes the exit status.
 */
#include "device/tools/memsqueeze.h"

int main(int argc, char** argv)
{
    return memsqueeze::run(argc, argv);
}
