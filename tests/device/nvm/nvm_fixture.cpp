/*
 * Brings the file layer up on a test root and down again, with the virtual clock set before the
 * layer starts and cleared only after it stops.
 */
#include "device/nvm/nvm_fixture.h"

#include <sys/stat.h>

#include <filesystem>

namespace nvmtest {

void NvmRootTest::SetUp()
{
    root.write("/NVM/.keep", "");
    std::filesystem::remove(root / "/NVM/.keep");
    root.write("/dev/kmsg", "");
}

void NvmRootTest::initLayer()
{
    FileSystemDeinit();
    if (vclock)
        device::setClock(vclock.get());
    ASSERT_EQ(FileSystemInit("/NVM/"), 0);
}

void NvmRootTest::TearDown()
{
    FileSystemDeinit();
    if (vclock)
        device::setClock(nullptr);
}

bool NvmRootTest::exists(const std::string& name) const
{
    // lstat does not follow links, so a dangling link counts as existing.
    struct stat st {};
    return ::lstat(nvm(name).c_str(), &st) == 0;
}

}  // namespace nvmtest
