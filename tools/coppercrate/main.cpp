/*
 * Hands the command line to a CCoppercrate object and returns its exit status.
 */
#include "tools/coppercrate/coppercrate.h"

int main(int argc, char** argv)
{
    CCoppercrate coppercrate;
    return coppercrate.Run(argc, argv);
}
