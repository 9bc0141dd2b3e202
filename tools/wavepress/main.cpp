#include "tools/wavepress/wavepress.h"

int main(int argc, char** argv)
{
    CWavepress wavepress;
    return wavepress.Run(argc, argv);
}
