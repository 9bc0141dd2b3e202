#pragma once
// A device root with the NVM folder and a kernel log, and the file layer
// started on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/nvm/nvm_file_layer.h"
#include "device/platform/clock.h"
#include "device/support/device_test_support.h"

namespace nvmtest {

// How often `what` stands in `text`.
inline size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class NvmRootTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the layer (again) on the root.
    void initLayer();
    std::string nvm(const std::string& name) const { return root / ("/NVM/" + name); }
    bool exists(const std::string& name) const;
    std::string kmsg() const { return root.read("/dev/kmsg"); }

    devtest::DeviceRoot root;
    std::unique_ptr<device::VirtualClock> vclock;  // set before initLayer to run on virtual time
};

}  // namespace nvmtest
