/*
 * Runs one CKeysmith of the flavour set by KEYSMITH_FLAVOUR.
 */
#include "tools/keysmith/keysmith.h"

int main(int argc, char** argv)
{
    CKeysmith keysmith(KEYSMITH_FLAVOUR);
    return keysmith.Run(argc, argv);
}
