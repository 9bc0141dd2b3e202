#include "tools/vaultforgeex/vaultforgeex.h"

int main(int argc, char** argv)
{
    return vaultforgeex::Run(argc, argv);
}
