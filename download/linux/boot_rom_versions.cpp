/*
 * Holds a fixed table of boot ROM versions and gives the image info size that belongs to a TIM
 * version.
 */
#include "download/linux/boot_rom_versions.h"

// The numbers in the first column are unique but not sorted, and some rows differ in nothing else,
// so search by number and not by index.
const BootRomVersionEntry kBootRomVersionTable[] = {
    {19, "08052015", "PTL2", "3313"}, {18, "25032015", "CRV4", "3313"}, {17, "11052014", "CRV3", "3313"},
    {16, "09172014", "PTL1", "3313"}, {15, "06012014", "BFY3", "3311"}, {14, "02142014", "MRLW", "3307"},
    {13, "02122014", "CRV2", "3308"}, {12, "09022013", "BFY2", "3307"}, {10, "04162013", "MRLW", "3307"},
    {11, "01152013", "CRVD", "3307"}, {9, "01152013", "CRVD", "3307"},  {8, "07022012", "HOLS", "3304"},
    {7, "08182011", "QUIL", "3301"},  {4, "08182011", "QUIL", "3301"},  {5, "03082012", "SLK3", "3302"},
    {1, "06242009", "BRTD", "3211"},  {2, "12052009", "SLK2", "3215"},  {3, "06172011", "TRNO", "3301"},
    {22, "06012014", "BFY3", "3311"}, {23, "06012014", "BFY3", "3311"}, {24, "06012014", "BFY3", "3311"},
    {254, "06012014", "BFY3", "3311"},
};
const size_t kBootRomVersionTableSize = sizeof(kBootRomVersionTable) / sizeof(kBootRomVersionTable[0]);

// Returns 0 for a version outside the listed ranges: 0x30312 gives 64, but 0x30100 and 0x30401
// give 0.
size_t TimImageInfoSize(uint32_t version)
{
    if (version >= 0x30101 && version <= 0x301FF)
        return 60;
    if (version >= 0x30200 && version <= 0x303FF)
        return 64;
    if (version == 0x30400)
        return 96;
    if (version == 0x30500)
        return 108;
    return 0;
}
