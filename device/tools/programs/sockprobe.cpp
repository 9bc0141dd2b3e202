/*
 * Passes the arguments to sockprobe::run, which owns the socket throughout.
 */
#include "device/tools/sockprobe.h"

int main(int argc, char** argv)
{
    return sockprobe::run(argc, argv);
}
