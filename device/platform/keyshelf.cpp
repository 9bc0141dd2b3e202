#include "device/platform/keyshelf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/platform/devroot.h"
#include "device/platform/uci.h"

namespace {

constexpr char kPersist[] = "persist";
constexpr char kProperties[] = "properties";

struct ContextDeleter {
    void operator()(uci_context* ctx) const { uci_free_context(ctx); }
};
using Context = std::unique_ptr<uci_context, ContextDeleter>;

const char* packageOf(const char* key)
{
    return std::strncmp(key, kPersist, 7) == 0 ? kPersist : kProperties;
}

std::vector<std::string> splitKey(const std::string& key)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= key.size()) {
        size_t dot = key.find('.', start);
        if (dot == std::string::npos)
            dot = key.size();
        if (dot > start)
            parts.push_back(key.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

enum class PathError { None, Empty, TooLong, Invalid };

std::string buildPath(const std::string& key, const std::string& package, PathError& error)
{
    std::vector<std::string> parts = splitKey(key);
    error = PathError::None;
    if (parts.empty()) {
        error = PathError::Empty;
        return {};
    }
    std::string path;
    size_t next = 0;
    if (package == kPersist) {
        path = parts[0];
        next = 1;
    } else {
        path = kProperties;
    }
    for (size_t joined = 0; next < parts.size(); ++next, ++joined)
        path += (joined < 2 ? "." : "__") + parts[next];
    if (path.size() > PROPERTY_PATH_MAX) {
        error = PathError::TooLong;
        return {};
    }
    // The store reads "path=value": a key with "=" in it would set another
    // key to a different value.
    if (path.find('=') != std::string::npos) {
        error = PathError::Invalid;
        return {};
    }
    return path;
}

// The section part of a key's path, for the read-only rule.
std::string sectionOf(const std::string& path)
{
    size_t dot = path.find('.');
    if (dot == std::string::npos)
        return {};
    size_t end = path.find('.', dot + 1);
    return path.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
}

bool readOnly(const std::string& key, const std::string& path)
{
    return key.compare(0, 3, "ro.") == 0 || sectionOf(path).compare(0, 2, "ro") == 0;
}

int copyOut(char* out, size_t size, const char* text)
{
    if (size == 0)
        return 0;
    size_t len = std::strlen(text);
    if (len > size - 1)
        len = size - 1;
    std::memcpy(out, text, len);
    out[len] = '\0';
    return static_cast<int>(len);
}

// The package file is made when missing; an existing one is never cut
// short, since another writer may have filled it meanwhile.
void createPackageFile(const char* package)
{
    std::string path = devroot_path(std::string("/etc/config/") + package);
    // Never waits on a FIFO put at the path: the store refuses it anyway.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

// The checks a change starts with, in the order the callers rely on; 0
// with ctx open, or the result to return.
int openForChange(const char* op, const char* key, bool valueMissing, Context& ctx)
{
    if (!key || valueMissing) {
        std::printf("%s was called with NULL pointer\n", op);
        return -1;
    }
    if (std::strncmp(key, kProperties, 10) == 0) {
        std::printf("%s was called with properties prefix\n", op);
        return -2;
    }
    if (!*key)
        return -1;
    ctx.reset(uci_alloc_context());
    if (!ctx) {
        std::fprintf(stderr, "Out of memory\n");
        return -3;
    }
    return 0;
}

int getImpl(const char* key, char* value, size_t size, const char* def)
{
    if (!key || !value) {
        std::printf("property_get was called with NULL pointer\n");
        return 0;
    }
    if (std::strncmp(key, kProperties, 10) == 0) {
        std::printf("property_get was called with properties prefix\n");
        return -1;
    }
    Context ctx(uci_alloc_context());
    if (!ctx) {
        std::fprintf(stderr, "Out of memory\n");
        return 0;
    }
    PathError error;
    std::string path = buildPath(key, packageOf(key), error);
    if (error == PathError::Empty)
        return 0;
    const char* found = nullptr;
    if (error == PathError::None) {
        uci_ptr ptr{};
        if (uci_lookup_ptr(ctx.get(), &ptr, path.c_str(), false) == UCI_OK && (ptr.flags & UCI_LOOKUP_COMPLETE)) {
            if (ptr.last->type == UCI_TYPE_SECTION)
                found = ptr.s->type;
            else if (ptr.last->type == UCI_TYPE_OPTION && ptr.o->type == UCI_TYPE_STRING)
                found = ptr.o->v.string;
        } else {
            std::fprintf(stderr, "Entry not found %s\n", key);
        }
    }
    if (found && *found)
        return copyOut(value, size, found);
    if (def)
        return copyOut(value, size, def);
    if (size)
        value[0] = '\0';
    return 0;
}

}  // namespace

extern "C" {

char* transform_prop_name(const char* key, const char* package)
{
    if (!key || !package)
        return nullptr;
    PathError error;
    std::string path = buildPath(key, package, error);
    if (error != PathError::None)
        return nullptr;
    return strdup(path.c_str());
}

int property_get(const char* key, char* value, const char* default_value)
{
    return getImpl(key, value, PROPERTY_VALUE_MAX, default_value);
}

int property_get_n(const char* key, char* value, size_t size, const char* default_value)
{
    return getImpl(key, value, size, default_value);
}

static int setProperty(const char* key, const char* value, int depth);

int property_set(const char* key, const char* value)
{
    return setProperty(key, value, 0);
}

// depth: the section of a key is made at most once per call, so a section
// that vanishes again (or a key that has none) cannot recurse for ever.
static int setProperty(const char* key, const char* value, int depth)
{
    Context ctx;
    if (int refused = openForChange("property_set", key, !value, ctx))
        return refused;
    const char* package = packageOf(key);
    PathError error;
    std::string path;
    uci_ptr ptr{};
    int rc = UCI_ERR_NOTFOUND;
    for (int attempt = 0; attempt < 6 && rc == UCI_ERR_NOTFOUND; ++attempt) {
        path = buildPath(key, package, error);
        if (error == PathError::Invalid)
            return UCI_ERR_INVAL;
        if (error != PathError::None) {
            std::fprintf(stderr, "transform_prop_name failed\n");
            // A key too long for a path is refused outright: cutting it
            // would make it another key's entry.
            return error == PathError::TooLong ? -1 : -3;
        }
        std::string assignment = path + "=" + value;
        rc = uci_lookup_ptr(ctx.get(), &ptr, assignment.c_str(), true);
        if (rc == UCI_ERR_NOTFOUND)
            createPackageFile(package);
    }
    if (rc != UCI_OK)
        return rc;
    // The store takes an empty value as "delete": for a key of a section
    // alone that would remove the section with every property in it.
    if (!*value && !ptr.option) {
        std::fprintf(stderr, "property_set: %s needs a value\n", key);
        return -1;
    }
    if (readOnly(key, path) && (ptr.flags & UCI_LOOKUP_COMPLETE)) {
        std::printf("Can't overwrite ro property\n");
        return -5;
    }
    if (uci_set(ctx.get(), &ptr) == UCI_OK)
        return uci_commit(ctx.get(), &ptr.p, false) == UCI_OK ? 0 : -9;
    if (ptr.s || !ptr.section || depth > 0)
        return -1;
    // The section is missing: make it (type "0") through its one-part
    // property, then set the key again.
    std::string section = ptr.section ? ptr.section : "";
    std::string sectionKey = package == std::string(kPersist) ? std::string(kPersist) + "." + section : section;
    ctx.reset();
    int created = setProperty(sectionKey.c_str(), "0", depth + 1);
    if (created != 0)
        return created;
    return setProperty(key, value, depth + 1);
}

int property_del(const char* key)
{
    Context ctx;
    if (int refused = openForChange("property_del", key, false, ctx))
        return refused;
    PathError error;
    std::string path = buildPath(key, packageOf(key), error);
    if (error == PathError::Invalid)
        return UCI_ERR_INVAL;
    if (error != PathError::None)
        return error == PathError::TooLong ? -1 : -3;
    uci_ptr ptr{};
    int rc = uci_lookup_ptr(ctx.get(), &ptr, path.c_str(), true);
    if (rc != UCI_OK) {
        if (rc == UCI_ERR_NOTFOUND)
            std::printf("Property not found\n");
        return rc;
    }
    if (readOnly(key, path)) {
        std::printf("Can't delete ro property\n");
        return -5;
    }
    rc = uci_delete(ctx.get(), &ptr);
    if (rc != UCI_OK)
        return rc;
    return uci_commit(ctx.get(), &ptr.p, false) == UCI_OK ? 0 : -9;
}

int property_list(void (*fn)(const char* key, const char* value, void* cookie), void* cookie)
{
    (void)cookie;
    Context ctx(uci_alloc_context());
    if (!ctx) {
        std::fprintf(stderr, "Out of memory\n");
        return -1;
    }
    for (const char* package : {kProperties, kPersist}) {
        uci_package* p = nullptr;
        if (uci_load(ctx.get(), package, &p) != UCI_OK)
            continue;
        bool persist = package == kPersist;
        uci_element* se;
        uci_foreach_element(&p->sections, se)
        {
            uci_section* s = uci_to_section(se);
            if (s->anonymous)
                continue;
            std::string name = persist ? std::string(kPersist) + "." + se->name : se->name;
            if (fn)
                fn(name.c_str(), s->type, nullptr);
            uci_element* oe;
            uci_foreach_element(&s->options, oe)
            {
                uci_option* o = uci_to_option(oe);
                if (o->type != UCI_TYPE_STRING)
                    continue;
                std::string option = oe->name;
                for (size_t at = 0; (at = option.find("__", at)) != std::string::npos;)
                    option.replace(at, 2, ".");
                std::string full = name + "." + option;
                if (fn)
                    fn(full.c_str(), o->v.string, nullptr);
            }
        }
    }
    return 0;
}

static void printProperty(const char* key, const char* value, void*)
{
    std::printf("[%s]: [%s]\n", key, value);
}

int keyshelf_main(int argc, char** argv)
{
    if (argc < 2) {
        property_list(printProperty, nullptr);
        return 0;
    }
    // A key is a dotted name: an option or an empty word is a mistake the
    // user should hear about. The program still ends with 0, as always.
    if (argc > 3 || !argv[1][0] || argv[1][0] == '-') {
        std::fprintf(stderr, "Usage: keyshelf [<key> [<default>]]\n");
        return 0;
    }
    char value[96];
    property_get_n(argv[1], value, sizeof value, argc > 2 ? argv[2] : "");
    std::printf("%s\n", value);
    return 0;
}

}  // extern "C"
