/*
 * Passes the arguments to ringdump::run; 0 means the file was written.
 */
#include "device/tools/ringdump.h"

int main(int argc, char** argv)
{
    return ringdump::run(argc, argv);
}
