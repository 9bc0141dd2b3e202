// nvm: keeps the CP's NVM files and serves them over the CP link.
#include "device/nvm/nvm_startup.h"

int main(int argc, char** argv)
{
    return nvm_main(argc, argv);
}
