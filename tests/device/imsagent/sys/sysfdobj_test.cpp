/*
 * Checks how a descriptor is attached to an owner module and how its readiness arrives there as
 * SYS_MSG_FD_READY messages. Such a message carries the ready events in Param and the object's
 * address in Tag. The fixture's handler empties a readable descriptor on each message, while the
 * tests wait for a number of messages and then look at their contents. Detach has to come before
 * the descriptor is closed, and it gives back the original flags.
 */
#include "device/imsagent/sys/sysfdobj.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "device/imsagent/sys/sys_owner_support.h"
#include "device/support/device_test_support.h"

namespace sysfdobj_test {

class SysFdObjectTest : public systest::IoObjectTest {
protected:
    void SetUp() override
    {
        // The module does its own reads: it drains what made it ready.
        owner.onEvent = [this](SysMessage* m) {
            if (m->MsgId != SYS_MSG_FD_READY || !(reinterpret_cast<uintptr_t>(m->Param) & SYS_EVT_READ))
                return;
            char drop[64];
            // The loop ends because an attached descriptor is non-blocking: once it is empty, read
            // returns -1 instead of holding up the owner.
            while (read(static_cast<SysFdObject*>(reinterpret_cast<void*>(m->Tag))->ObjBase.Fd, drop, sizeof drop) > 0) {
            }
        };
        IoObjectTest::SetUp();
    }
};

TEST_F(SysFdObjectTest, AReadyDescriptorReachesItsOwnerWithTheReadyEvents)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    SysFdObject object{};
    ASSERT_EQ(SysFdObject_Attach(fds[0], SYS_EVT_READ, &owner.module, nullptr, &object), 0);
    EXPECT_EQ(object.ObjBase.Type, SYS_OBJ_FDOBJECT);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    auto ready = owner.waitFor(SYS_MSG_FD_READY, 1);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].param, SYS_EVT_READ);
    EXPECT_EQ(ready[0].tag, reinterpret_cast<uintptr_t>(&object));
    owner.run([&] { EXPECT_EQ(SysFdObject_Detach(&object), 0); });
    close(fds[0]);
    close(fds[1]);
}

TEST_F(SysFdObjectTest, SetEvtMaskFromReadToWriteBlocksReadAndUnblocksWriteInOneCall)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    SysFdObject object{};
    owner.run([&] {
        ASSERT_EQ(SysFdObject_Attach(fds[0], SYS_EVT_READ, &owner.module, nullptr, &object), 0);
        EXPECT_EQ(SysFdObject_SetEvtMask(&object, SYS_EVT_WRITE), 0);
        // The new mask replaces the old one: write becomes the wanted event and read moves to the
        // blocked ones.
        EXPECT_EQ(object.ObjBase.EventMask, uint32_t(SYS_EVT_WRITE));
        EXPECT_EQ(object.ObjBase.BlockedMask, uint32_t(SYS_EVT_READ));
    });
    // A writable socket: one write report (write readiness is reported once).
    auto ready = owner.waitFor(SYS_MSG_FD_READY, 1);
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].param, SYS_EVT_WRITE);
    // Data comes, but read is no longer wanted.
    ASSERT_EQ(write(fds[1], "data", 4), 4);
    // Gives an unwanted read report time to arrive; the count of 1 then shows that none came.
    owner.settle();
    EXPECT_EQ(owner.of(SYS_MSG_FD_READY).size(), 1u);

    // Asking for write again brings the next report.
    owner.run([&] { EXPECT_EQ(SysFdObject_SetEvtMask(&object, SYS_EVT_WRITE), 0); });
    // The number is the total since the start, not the new arrivals, so the newest message has
    // index 1 here and 2 below.
    ready = owner.waitFor(SYS_MSG_FD_READY, 2);
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready[1].param, SYS_EVT_WRITE);
    // And read back: the data waiting is reported.
    owner.run([&] { EXPECT_EQ(SysFdObject_SetEvtMask(&object, SYS_EVT_READ), 0); });
    ready = owner.waitFor(SYS_MSG_FD_READY, 3);
    ASSERT_EQ(ready.size(), 3u);
    EXPECT_EQ(ready[2].param, SYS_EVT_READ);
    owner.run([&] { EXPECT_EQ(SysFdObject_Detach(&object), 0); });
    close(fds[0]);
    close(fds[1]);
}

TEST_F(SysFdObjectTest, DetachRestoresTheBlockingModeTheDescriptorHad)
{
    for (bool wasNonBlocking : {false, true}) {
        SCOPED_TRACE(wasNonBlocking);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Takes the flags as they are and adds O_NONBLOCK in the second round, so both starting
        // states are covered.
        int before = fcntl(fds[0], F_GETFL) | (wasNonBlocking ? O_NONBLOCK : 0);
        ASSERT_EQ(fcntl(fds[0], F_SETFL, before), 0);
        SysFdObject object{};
        ASSERT_EQ(SysFdObject_Attach(fds[0], SYS_EVT_READ, &owner.module, nullptr, &object), 0);
        // Attach switches to non-blocking in both rounds; only the comparison with before shows
        // whether detach clears the flag or keeps it.
        EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, O_NONBLOCK);
        EXPECT_EQ(SysFdObject_Detach(&object), 0);
        EXPECT_EQ(fcntl(fds[0], F_GETFL), before);
        EXPECT_EQ(object.ObjBase.pOwner, nullptr);
        close(fds[0]);
        close(fds[1]);
    }
}

TEST_F(SysFdObjectTest, AFailedAttachRestoresTheOldFlagsAndIsLogged)
{
    // epoll cannot watch a regular file: the attach fails instead of the
    // registration stopping the process.
    devtest::DeviceRoot root;
    std::string path = root.path() + "/plain";
    int file = open(path.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    int before = fcntl(file, F_GETFL);
    SysFdObject object{};
    EXPECT_EQ(SysFdObject_Attach(file, SYS_EVT_READ, &owner.module, nullptr, &object), SYS_EFAIL);
    EXPECT_EQ(fcntl(file, F_GETFL), before);
    // The line holds the layer's code, -4 for SYS_EFAIL, followed by the errno from the system,
    // here EPERM.
    EXPECT_TRUE(log.has("Sys.FdObject: FdObj: Attach failed -4 " + std::to_string(EPERM)));
    // A failed attach leaves no owner in the object, so there is nothing to detach and it can be
    // used again below.
    EXPECT_EQ(object.ObjBase.pOwner, nullptr);
    close(file);

    // A closed descriptor.
    EXPECT_EQ(SysFdObject_Attach(file, SYS_EVT_READ, &owner.module, nullptr, &object), SYS_EFAIL);
    EXPECT_TRUE(log.has("Sys.FdObject: FdObj: Attach failed -4 " + std::to_string(EBADF)));
}

}  // namespace sysfdobj_test
