/*
 * Issues single driver requests and keeps no state between calls: each one has its own descriptor,
 * so callers share nothing here.
 */
#include "device/flashlib/msocket_control.h"

#include <fcntl.h>
#include <linux/ioctl.h>

#include <cerrno>
#include <cstdint>

#include "device/flashlib/flash_log.h"
#include "device/platform/devnode.h"

extern "C" int MsocketControl(unsigned long request, unsigned long argument)
{
    static const char* const kNode = "/dev/msocket";
    int fd = devnode_open(kNode, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        FLASH_LOGE("%s: open device %s failed: %d, errno: %d\n", "msocket_control", kNode, fd, errno);
        return fd;
    }
    int rc;
    if (_IOC_SIZE(request) == sizeof(uint32_t)) {
        // The driver gets a pointer for this kind of request, so the argument is narrowed into a
        // local that lives until the ioctl returns.
        uint32_t word = static_cast<uint32_t>(argument);
        rc = devnode_ioctl(fd, request, &word, sizeof word);
    } else {
        rc = devnode_ioctl(fd, request, reinterpret_cast<void*>(argument), 0);
    }
    devnode_close(fd);
    return rc;
}
