/*
 * Runs the uci command-line program; its result becomes the exit status.
 */
#include "device/platform/uci_cli.h"

int main(int argc, char** argv)
{
    return uci_cli_main(argc, argv);
}
