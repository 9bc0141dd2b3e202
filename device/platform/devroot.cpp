#include "device/platform/devroot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

namespace {

// The path with "." and ".." worked out by name, as the device's own root
// would: ".." at the top stays at the top, so no name leads out of the
// device root. A trailing "/" is kept (callers append names to folders).
std::string withinRoot(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/')
            ++at;
        size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        std::string_view part = path.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end;
    }
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out.append(part);
    }
    if (out.empty() || path.back() == '/')
        out += '/';
    return out;
}

}  // namespace

std::string devroot_path(std::string_view path)
{
    std::string_view root = rootView();
    if (path.empty() || path.front() != '/')
        return std::string(path);
    if (root.empty())
        return std::string(path);
    std::string full(root);
    full += withinRoot(path);
    return full;
}
