/*
 * Splits one long transfer into waits of at most kSliceMs, so that the stop flag is looked at
 * between them. Both loops call the backend's virtual bulk functions and tell a time-out from
 * other failures by their result and errno.
 */
#include "download/linux/usb_backend.h"

#include <cerrno>

int UsbBackend::SlicedRead(UsbDevNode& node, uint8_t* buffer, int length, const std::atomic<int>& stop,
                           int maxSlices)
{
    for (int slice = 1;; ++slice) {
        if (stop.load() != 0) {
            errno = ECANCELED;
            return -1;
        }
        const int n = UsbBulkRead(node, buffer, length, kSliceMs);
        if (n >= 0 || errno != ETIMEDOUT)
            return n;
        if (maxSlices > 0 && slice >= maxSlices) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

int UsbBackend::SlicedWrite(UsbDevNode& node, const uint8_t* buffer, int length, const std::atomic<int>& stop,
                            int maxSlices)
{
    if (length <= 0)
        return UsbBulkWrite(node, buffer, length, kSliceMs);
    int sent = 0;
    for (int slice = 1;; ++slice) {
        if (stop.load() != 0) {
            errno = ECANCELED;
            return -1;
        }
        // With length 1000 and 600 bytes taken in the first slice, the second offers 400 bytes
        // from buffer + 600. A stop in between returns -1, so the caller is not told of the 600.
        const int n = UsbBulkWrite(node, buffer + sent, length - sent, kSliceMs);
        if (n < 0)
            return -1;
        // More than was asked would be a backend fault; it counts as all.
        sent += n < length - sent ? n : length - sent;
        if (sent == length)
            return length;
        if (maxSlices > 0 && slice >= maxSlices) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}
