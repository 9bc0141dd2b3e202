#include "tools/vaultforge_linux/vaultforge.h"

int main(int argc, char** argv)
{
    return vaultforge::Run(argc, argv);
}
