/*
 * Runs Crateburn with the real engine entries and returns its status.
 */
#include "tools/crateburn/crateburn.h"

int main(int argc, char** argv)
{
    CCrateburn crateburn;
    return crateburn.Run(argc, argv);
}
