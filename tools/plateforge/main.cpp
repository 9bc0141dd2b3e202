/*
 * Runs one CPlateforge and returns its result as exit status.
 */
#include "tools/plateforge/plateforge.h"

int main(int argc, char** argv)
{
    CPlateforge plateforge;
    return plateforge.Run(argc, argv);
}
