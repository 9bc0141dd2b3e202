// sealtool: MNV and MEP data between a plain file and its stored form.
#include "device/sealtool/sealtool_cli.h"

int main(int argc, char** argv)
{
    return sealtool_main(argc, argv);
}
