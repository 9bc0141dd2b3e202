/*
 * Runs a single bus command and returns its status as the exit code. minibus_main reads the
 * options, connects, and picks one of several functions with a common signature. call, list and
 * send end with their request; listen and subscribe stay in runLoop while callbacks print, and
 * wait_for enters it only if an object is still missing. Results go to stdout and errors to
 * stderr, and each command frees its own message while minibus_main owns the connection.
 */
#include "device/platform/bus_cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device/platform/blob.h"
#include "device/platform/ubus.h"
#include "device/platform/uloop.h"

namespace {

// timeoutSec limits call and wait_for even when -t is absent. listen and subscribe look at
// timeoutGiven instead, so without -t they set no timer.
struct Options {
    const char* socket = nullptr;
    int timeoutSec = 30;
    bool timeoutGiven = false;
    bool verbose = false;
};

// Ties the buffer to a scope, so the early returns in call and send free it too. Pass it by
// reference: a copy would share the same buffer and free it twice.
struct Msg {
    blob_buf b{};
    Msg() { blob_buf_init(&b, 0); }
    ~Msg() { blob_buf_free(&b); }
};

struct CtxDeleter {
    void operator()(ubus_context* ctx) const { ubus_free(ctx); }
};
using Ctx = std::unique_ptr<ubus_context, CtxDeleter>;

// A null attribute or a failed allocation yields "{}", so the callbacks print a valid object in
// either case.
std::string json(const blob_attr* attr)
{
    char* text = blobmsg_format_json(attr, false);
    std::string out = text ? text : "{}";
    std::free(text);
    return out;
}

// Hands the status back so that callers can report and return in one expression.
int failed(int status)
{
    std::fprintf(stderr, "Command failed: %s\n", ubus_strerror(status));
    return status;
}

// No text is a success and leaves the message empty. On failure the error is already printed, so
// callers return the status without going through failed.
bool parseMessage(Msg& m, const char* text)
{
    if (!text)
        return true;
    if (!blobmsg_add_json_from_string(&m.b, text)) {
        std::fprintf(stderr, "Failed to parse message data\n");
        return false;
    }
    return true;
}

void printData(ubus_request*, int, blob_attr* msg)
{
    std::printf("%s\n", json(msg).c_str());
    // Output to a pipe is block buffered; without the flush a reader would not see the line until
    // much later.
    std::fflush(stdout);
}

int call(ubus_context* ctx, const Options& o, std::vector<const char*> args)
{
    if (args.size() < 2 || args.size() > 3)
        return UBUS_STATUS_INVALID_ARGUMENT;
    // The message is parsed before the lookup, so bad JSON is reported without asking the bus
    // anything.
    Msg m;
    if (!parseMessage(m, args.size() == 3 ? args[2] : nullptr))
        return UBUS_STATUS_PARSE_ERROR;
    uint32_t id = 0;
    int rc = ubus_lookup_id(ctx, args[0], &id);
    if (rc == UBUS_STATUS_OK)
        rc = ubus_invoke(ctx, id, args[1], m.b.head, printData, nullptr, o.timeoutSec * 1000);
    return rc == UBUS_STATUS_OK ? rc : failed(rc);
}

// Takes a type number, not an attribute. The integer widths share one name, and INT8 is a Boolean,
// as in the JSON output.
const char* typeName(uint32_t type)
{
    switch (type) {
    case BLOBMSG_TYPE_STRING:
        return "String";
    case BLOBMSG_TYPE_INT8:
        return "Boolean";
    case BLOBMSG_TYPE_INT16:
    case BLOBMSG_TYPE_INT32:
    case BLOBMSG_TYPE_INT64:
        return "Integer";
    case BLOBMSG_TYPE_DOUBLE:
        return "Double";
    case BLOBMSG_TYPE_TABLE:
        return "Table";
    case BLOBMSG_TYPE_ARRAY:
        return "Array";
    default:
        return "(unknown)";
    }
}

// Called for each object found; priv is the address of the verbose flag in list. A signature is a
// table of methods, each holding its arguments.
void listObject(ubus_context*, ubus_object_data* obj, void* priv)
{
    bool verbose = *static_cast<bool*>(priv);
    if (!verbose) {
        std::printf("%s\n", obj->path);
        return;
    }
    std::printf("'%s' @%08x\n", obj->path, obj->id);
    if (!obj->signature)
        return;
    blob_attr* method;
    size_t rem;
    blob_for_each_attr(method, obj->signature, rem)
    {
        std::string line = "\t\"" + std::string(blobmsg_name(method)) + "\":{";
        blob_attr* arg;
        size_t rem2;
        bool first = true;
        blob_for_each_attr(arg, method, rem2)
        {
            // An argument's type is the integer stored as its value, not the attribute's own type:
            // "id" with the value 5 prints as "id":"Integer".
            line += (first ? "\"" : ",\"") + std::string(blobmsg_name(arg)) + "\":\"" +
                    typeName(blobmsg_get_u32(arg)) + "\"";
            first = false;
        }
        std::printf("%s}\n", line.c_str());
    }
}

int list(ubus_context* ctx, const Options& o, std::vector<const char*> args)
{
    if (args.size() > 1)
        return UBUS_STATUS_INVALID_ARGUMENT;
    // A local copy, because priv is a plain void pointer and o is const; it lives until the lookup
    // has returned.
    bool verbose = o.verbose;
    int rc = ubus_lookup(ctx, args.empty() ? nullptr : args[0], listObject, &verbose);
    return rc == UBUS_STATUS_OK ? rc : failed(rc);
}

void printEvent(ubus_context*, ubus_event_handler*, const char* type, blob_attr* msg)
{
    std::printf("{\"%s\":%s}\n", type, json(msg).c_str());
    std::fflush(stdout);
}

int printNotification(ubus_context*, ubus_object*, ubus_request_data*, const char* method, blob_attr* msg)
{
    std::printf("{\"%s\":%s}\n", method, json(msg).c_str());
    std::fflush(stdout);
    return 0;
}

// Static because the loop holds its address: wait_for can leave the loop before the timer fires,
// when a local in runLoop would already be gone.
uloop_timeout g_stop;

// Returns when something calls uloop_end, either the timer or a callback, and does not say which;
// waitFor therefore checks its own state afterwards.
void runLoop(ubus_context* ctx, const Options& o)
{
    ubus_add_uloop(ctx);
    if (o.timeoutGiven) {
        g_stop.cb = [](uloop_timeout*) { uloop_end(); };
        uloop_timeout_set(&g_stop, o.timeoutSec * 1000);
    }
    uloop_run();
}

int listen(ubus_context* ctx, const Options& o, std::vector<const char*> args)
{
    if (args.empty())
        args.push_back("*");
    // Sized once, up front: registration is given each element's address, and growing the vector
    // later would move handlers already registered.
    std::vector<ubus_event_handler> handlers(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
        handlers[i].cb = printEvent;
        int rc = ubus_register_event_handler(ctx, &handlers[i], args[i]);
        if (rc != UBUS_STATUS_OK)
            return failed(rc);
    }
    runLoop(ctx, o);
    return 0;
}

int subscribe(ubus_context* ctx, const Options& o, std::vector<const char*> args)
{
    if (args.empty())
        return UBUS_STATUS_INVALID_ARGUMENT;
    ubus_subscriber sub{};
    sub.cb = printNotification;
    int rc = ubus_register_subscriber(ctx, &sub);
    // One subscriber serves all paths. After the first error the remaining steps are skipped, so
    // that error is the one reported and no listening starts.
    for (const char* path : args) {
        uint32_t id = 0;
        if (rc == UBUS_STATUS_OK)
            rc = ubus_lookup_id(ctx, path, &id);
        if (rc == UBUS_STATUS_OK)
            rc = ubus_subscribe(ctx, &sub, id);
    }
    if (rc != UBUS_STATUS_OK)
        return failed(rc);
    runLoop(ctx, o);
    return 0;
}

int send(ubus_context* ctx, const Options&, std::vector<const char*> args)
{
    if (args.empty() || args.size() > 2)
        return UBUS_STATUS_INVALID_ARGUMENT;
    Msg m;
    if (!parseMessage(m, args.size() == 2 ? args[1] : nullptr))
        return UBUS_STATUS_PARSE_ERROR;
    int rc = ubus_send_event(ctx, args[0], m.b.head);
    return rc == UBUS_STATUS_OK ? rc : failed(rc);
}

// The paths not seen yet. Being a set, it counts a path given twice on the command line once, and
// one erase settles it.
struct Waiting {
    std::set<std::string> missing;
};
// Lets objectAdded reach the local in waitFor, since the handler registers only a callback.
Waiting* g_waiting;

void objectAdded(ubus_context*, ubus_event_handler*, const char*, blob_attr* msg)
{
    const blobmsg_policy policy{"path", BLOBMSG_TYPE_STRING};
    blob_attr* path;
    // path becomes null when the event has no "path" or one that is not a string, and the event is
    // then ignored. Erasing a path nobody waits for changes nothing.
    blobmsg_parse(&policy, 1, &path, blob_data(msg), blob_len(msg));
    if (path && g_waiting) {
        g_waiting->missing.erase(blobmsg_get_string(path));
        if (g_waiting->missing.empty())
            uloop_end();
    }
}

int waitFor(ubus_context* ctx, const Options& o, std::vector<const char*> args)
{
    if (args.empty())
        return UBUS_STATUS_INVALID_ARGUMENT;
    Waiting waiting;
    g_waiting = &waiting;
    ubus_event_handler added{};
    added.cb = objectAdded;
    int rc = ubus_register_event_handler(ctx, &added, "ubus.object.add");
    if (rc != UBUS_STATUS_OK)
        return failed(rc);
    // Registered first, then looked up: an object added in between is seen.
    for (const char* path : args) {
        uint32_t id;
        if (ubus_lookup_id(ctx, path, &id) != UBUS_STATUS_OK)
            waiting.missing.insert(path);
    }
    if (!waiting.missing.empty()) {
        // The copy turns the timer on even without -t, so the wait ends after the default 30
        // seconds instead of running on.
        Options bounded = o;
        bounded.timeoutGiven = true;
        runLoop(ctx, bounded);
    }
    g_waiting = nullptr;
    // Success depends on the set being empty, not on how the loop ended.
    return waiting.missing.empty() ? UBUS_STATUS_OK : failed(UBUS_STATUS_TIMEOUT);
}

int usage()
{
    std::fprintf(stderr,
                 "Usage: minibus [-s <socket>] [-t <seconds>] [-v] <command> [arguments...]\n"
                 "Commands:\n"
                 " - list [<path>]\n"
                 " - call <path> <method> [<message>]\n"
                 " - listen [<event>...]\n"
                 " - subscribe <path>...\n"
                 " - send <type> [<message>]\n"
                 " - wait_for <object>...\n");
    return UBUS_STATUS_INVALID_ARGUMENT;
}

}  // namespace

extern "C" int minibus_main(int argc, char** argv)
{
    Options o;
    int i = 1;
    // Options end at the first word without a dash; later words go to the command untouched, even
    // if they begin with one.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string opt = argv[i];
        if (opt == "-v") {
            o.verbose = true;
        } else if ((opt == "-s" || opt == "-t") && i + 1 < argc) {
            if (opt == "-s") {
                o.socket = argv[++i];
            } else {
                char* end = nullptr;
                long t = std::strtol(argv[++i], &end, 10);
                // "10s" is refused because end stops at the s. The upper bound also keeps
                // timeoutSec * 1000, at most 86400000, within an int.
                if (*end || t < 0 || t > 86400)
                    return usage();
                o.timeoutSec = static_cast<int>(t);
                o.timeoutGiven = true;
            }
        } else {
            return usage();
        }
    }
    if (i >= argc)
        return usage();
    std::string command = argv[i++];
    std::vector<const char*> args(argv + i, argv + argc);
    using Command = int (*)(ubus_context*, const Options&, std::vector<const char*>);
    Command run = command == "call"        ? call
                  : command == "list"      ? list
                  : command == "listen"    ? listen
                  : command == "subscribe" ? subscribe
                  : command == "send"      ? send
                  : command == "wait_for"  ? waitFor
                                           : nullptr;
    // An unknown command is refused before any connection is made.
    if (!run)
        return usage();
    uloop_init();
    Ctx ctx(ubus_connect(o.socket));
    if (!ctx) {
        std::fprintf(stderr, "Failed to connect to ubus\n");
        uloop_done();
        return UBUS_STATUS_CONNECTION_FAILED;
    }
    int rc = run(ctx.get(), o, args);
    // call and send are left out: they return this status without the usage text, and for call it
    // may also come from ubus_invoke.
    if (rc == UBUS_STATUS_INVALID_ARGUMENT && command != "call" && command != "send")
        usage();
    // The context may be registered with the loop, so it is freed while the loop still exists;
    // left to the unique_ptr, that would happen after uloop_done.
    ctx.reset();
    uloop_done();
    return rc;
}
