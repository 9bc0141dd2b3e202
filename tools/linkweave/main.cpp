/*
 * Passes the command line to linkweave::Run and returns its status.
 */
#include "tools/linkweave/linkweave.h"

int main(int argc, char** argv)
{
    return linkweave::Run(argc, argv);
}
