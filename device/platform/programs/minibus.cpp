/*
 * Runs the bus command-line program; its result becomes the exit status.
 */
#include "device/platform/bus_cli.h"

int main(int argc, char** argv)
{
    return minibus_main(argc, argv);
}
