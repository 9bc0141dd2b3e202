/*
 * Runs one get, show or set command on the configuration store and returns 0 on success or 1 on
 * failure. The argument is resolved to a package, section or option by one lookup, and the command
 * then prints from that result or changes and commits it. Show without an argument instead loads
 * the packages of the configuration folder in turn. The store's context is shared throughout and
 * also carries the error code that the failure path prints.
 */
#include "device/platform/uci_cli.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/platform/uci.h"

namespace {

// Lets unique_ptr release the context on each return path of the command.
struct ContextDeleter {
    void operator()(uci_context* ctx) const { uci_free_context(ctx); }
};

// An inner quote closes the string, adds an escaped quote and opens it again, so it's becomes
// 'it'\''s'.
std::string quote(const char* value)
{
    std::string out = "'";
    for (const char* c = value; *c; ++c)
        out += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
    return out + "'";
}

// List items are quoted one by one and joined by spaces, as in 'a' 'b', so a space inside an item
// stays distinguishable from a separator.
std::string optionText(const uci_option* o)
{
    if (o->type == UCI_TYPE_STRING)
        return quote(o->v.string);
    std::string out;
    uci_element* item;
    uci_foreach_element(&o->v.list, item)
    {
        if (!out.empty())
            out += " ";
        out += quote(item->name);
    }
    return out;
}

// The place of an anonymous section among the sections of its type.
int typeIndex(const uci_package* p, const uci_section* s)
{
    int index = 0;
    uci_element* e;
    uci_foreach_element(&p->sections, e)
    {
        // Stopping before s itself is counted makes the index zero-based: for types a, b, a the
        // last section gets 1.
        if (uci_to_section(e) == s)
            break;
        if (std::strcmp(uci_to_section(e)->type, s->type) == 0)
            ++index;
    }
    return index;
}

// "pkg.name", or "pkg.@type[i]" for an anonymous section.
std::string sectionPath(const uci_package* p, const uci_section* s, int index)
{
    if (!s->anonymous)
        return std::string(p->e.name) + "." + s->e.name;
    return std::string(p->e.name) + ".@" + s->type + "[" + std::to_string(index) + "]";
}

// With onlyOption set, the section's own type line is left out and just the matching option is
// printed.
void showSection(const uci_package* p, const uci_section* s, const char* onlyOption, int index)
{
    std::string base = sectionPath(p, s, index);
    if (!onlyOption)
        std::printf("%s=%s\n", base.c_str(), s->type);
    uci_element* e;
    uci_foreach_element(&s->options, e)
    {
        if (onlyOption && std::strcmp(onlyOption, e->name) != 0)
            continue;
        std::printf("%s.%s=%s\n", base.c_str(), e->name, optionText(uci_to_option(e)).c_str());
    }
}

void showPackage(const uci_package* p)
{
    // Places counted in one pass: a package of many unnamed sections is
    // shown in time linear in its size.
    std::map<std::string, int> seen;
    uci_element* e;
    uci_foreach_element(&p->sections, e)
    {
        const uci_section* s = uci_to_section(e);
        // A new type starts at 0 and the old count is passed on. Named sections count too, which
        // keeps these indexes equal to those of typeIndex.
        showSection(p, s, nullptr, seen[s->type]++);
    }
}

// Prints the error held in ctx, so ctx->err must be set before the call.
int fail(uci_context* ctx)
{
    uci_perror(ctx, "uci");
    return 1;
}

int usage()
{
    std::fprintf(stderr, "Usage: uci [-c <confdir>] get <config>.<section>[.<option>]\n"
                         "       uci [-c <confdir>] show [<config>[.<section>[.<option>]]]\n"
                         "       uci [-c <confdir>] set <config>.<section>[.<option>]=<value>\n");
    return 1;
}

}  // namespace

extern "C" int uci_cli_main(int argc, char** argv)
{
    std::unique_ptr<uci_context, ContextDeleter> holder(uci_alloc_context());
    uci_context* ctx = holder.get();
    if (!ctx) {
        std::fprintf(stderr, "uci: Out of memory\n");
        return 1;
    }
    int i = 1;
    // A lone "-c" fails this test, is taken as the command and ends in the usage text.
    if (i + 1 < argc && std::strcmp(argv[i], "-c") == 0) {
        uci_set_confdir(ctx, argv[i + 1]);
        i += 2;
    }
    if (i >= argc)
        return usage();
    std::string command = argv[i++];
    const char* arg = i < argc ? argv[i++] : nullptr;
    if (i < argc)
        return usage();

    if (command == "show" && !arg) {
        std::vector<std::string> names;
        if (DIR* dir = opendir(ctx->confdir)) {
            while (dirent* d = readdir(dir)) {
                if (d->d_name[0] != '.')
                    names.push_back(d->d_name);
            }
            closedir(dir);
        }
        // readdir gives no set order; sorting keeps the output stable.
        std::sort(names.begin(), names.end());
        for (auto& name : names) {
            uci_package* p = nullptr;
            // A file that does not load is passed over and the remaining ones are still shown.
            if (uci_load(ctx, name.c_str(), &p) == UCI_OK)
                showPackage(p);
        }
        return 0;
    }
    if (!arg || (command != "get" && command != "show" && command != "set"))
        return usage();
    // Set needs a "=" and the other commands refuse one, so "get a.b=c" and "set a.b.c" both end
    // in usage.
    if ((command == "set") != (std::strchr(arg, '=') != nullptr))
        return usage();

    uci_ptr ptr{};
    if (uci_lookup_ptr(ctx, &ptr, arg, true) != UCI_OK)
        return fail(ctx);
    if (command == "set") {
        // uci_set changes the context's view; the commit writes it, merging with the file because
        // overwrite is false.
        if (uci_set(ctx, &ptr) != UCI_OK || uci_commit(ctx, &ptr.p, false) != UCI_OK)
            return fail(ctx);
        return 0;
    }
    // The lookup succeeds even when a section or option is missing, so reads must check this flag.
    // Set has returned by now, since it may create what is missing.
    if (!(ptr.flags & UCI_LOOKUP_COMPLETE)) {
        // Set by hand because the lookup itself reported no error.
        ctx->err = UCI_ERR_NOTFOUND;
        return fail(ctx);
    }
    if (command == "show") {
        // The option is tested before the section, so the deepest part named decides what is
        // shown.
        if (ptr.o)
            showSection(ptr.p, ptr.s, ptr.o->e.name, typeIndex(ptr.p, ptr.s));
        else if (ptr.s)
            showSection(ptr.p, ptr.s, nullptr, typeIndex(ptr.p, ptr.s));
        else
            showPackage(ptr.p);
        return 0;
    }
    // Unlike show, get prints values without quotes, and list items are simply joined by spaces.
    if (ptr.o) {
        if (ptr.o->type == UCI_TYPE_STRING) {
            std::printf("%s\n", ptr.o->v.string);
        } else {
            std::string line;
            uci_element* item;
            uci_foreach_element(&ptr.o->v.list, item)
            line += (line.empty() ? "" : " ") + std::string(item->name);
            std::printf("%s\n", line.c_str());
        }
    } else if (ptr.s) {
        std::printf("%s\n", ptr.s->type);
    } else {
        std::printf("package\n");
    }
    return 0;
}
