/*
 * Program entry that hands the command line to CMirrorcast and returns its status.
 */
#include "tools/mirrorcast/mirrorcast.h"

int main(int argc, char** argv)
{
    CMirrorcast mirrorcast;
    return mirrorcast.Run(argc, argv);
}
