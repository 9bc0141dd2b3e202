#include "device/platform/devroot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Read on every call: tests move the root between cases, and a program
// reads it once anyway.
std::string_view rootView()
{
    const char* root = std::getenv("DEVICE_ROOT");
    if (!root || !*root) {
        if (std::getenv("DEVICE_ROOT_REQUIRED")) {
            std::fputs("devroot: DEVICE_ROOT_REQUIRED is set but DEVICE_ROOT is not\n", stderr);
            std::abort();
        }
        return {};
    }
    std::string_view view(root);
    while (!view.empty() && view.back() == '/')
        view.remove_suffix(1);
    return view;
}

}  // namespace

extern "C" const char* devroot(void)
{
    // The trailing slashes are cut by the view; hand back a stable copy.
    thread_local std::string copy;
    copy = std::string(rootView());
    return copy.c_str();
}

extern "C" int devroot_set(void)
{
    return rootView().empty() ? 0 : 1;
}

extern "C" int devroot_path_buf(const char* path, char* buf, size_t size)
{
    if (!path || path[0] != '/' || !buf)
        return -1;
    std::string full = devroot_path(path);
    if (full.size() + 1 > size)
        return -1;
    std::memcpy(buf, full.c_str(), full.size() + 1);
    return static_cast<int>(full.size());
}

std::string devroot_path(std::string_view path)
{
    std::string_view root = rootView();
    if (path.empty() || path.front() != '/')
        return std::string(path);
    std::string full;
    full.reserve(root.size() + path.size());
    full.append(root);
    full.append(path);
    return full;
}
