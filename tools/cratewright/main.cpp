/*
 * Hands the command line to one CCratewright and returns its result as exit status.
 */
#include "tools/cratewright/cratewright.h"

int main(int argc, char** argv)
{
    CCratewright cratewright;
    return cratewright.Run(argc, argv);
}
