/*
 * Turns a JSON scenario into simulated devices on a SimBus. LoadScenario reads the file and hands
 * its text to LoadScenarioText, which applies the global settings and then builds and plugs the
 * devices one by one in list order. Device fills a configuration through the small readers above
 * it, and calls itself for the device that follows a disconnect. The readers are given the path of
 * the value they look at, such as devices[0].faults[1], so that a rejected one throws an error
 * naming its place.
 */
#include "download/linux/usb_descriptors.h"
#include "sim/sim_bus.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sim {

namespace {

using nlohmann::json;

// Being noreturn, it lets the readers end in a call to it without returning a value.
[[noreturn]] void Bad(const std::string& where, const std::string& what)
{
    throw std::runtime_error("scenario: " + where + ": " + what);
}

// Numbers may be written as JSON numbers or as texts ("0x1a2b", "16384").
long long Number(const json& value, const std::string& where)
{
    // A fraction such as 1.5 is not an integer and falls through to the error.
    if (value.is_number_integer())
        return value.get<long long>();
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        char* end = nullptr;
        errno = 0;
        // Base 0 takes the base from the prefix: "0x1a2b" gives 6699, "16384" is decimal and "010"
        // is octal 8. errno is cleared first because strtoll sets it on overflow but never resets
        // it.
        const long long n = std::strtoll(text.c_str(), &end, 0);
        // The whole text must be used up, so "12ab" is refused. An empty text would also stop at
        // its end, hence the separate test.
        if (!text.empty() && end && *end == '\0' && errno == 0)
            return n;
    }
    Bad(where, "not a number");
}

// The fallback covers a missing key only; a key that is there with a bad value is an error.
long long NumberOr(const json& object, const char* key, long long fallback, const std::string& where)
{
    return object.contains(key) ? Number(object.at(key), where + "." + key) : fallback;
}

std::string TextOr(const json& object, const char* key, const std::string& fallback, const std::string& where)
{
    if (!object.contains(key))
        return fallback;
    if (!object.at(key).is_string())
        Bad(where + "." + key, "not a text");
    return object.at(key).get<std::string>();
}

uint32_t ImageId(const json& value, const std::string& where)
{
    // The size counts bytes, so a character outside ASCII takes up more than one of the four.
    if (!value.is_string() || value.get<std::string>().size() != 4)
        Bad(where, "an image id is four characters");
    return IdFromText(value.get<std::string>());
}

int Command(const json& value, const std::string& where)
{
    // A text is looked up as a command name only; a code has to be a JSON number here, not a text
    // like "0x30". Negative codes are refused, so a fault for any command is written by leaving
    // the key out.
    const int code = value.is_string() ? CommandCodeFromName(value.get<std::string>())
                                       : static_cast<int>(Number(value, where));
    if (code < 0)
        Bad(where, "unknown command");
    return code;
}

// Names keep a scenario independent of the platform's errno values; an integer is passed on
// unchecked.
int ErrnoByName(const json& value, const std::string& where)
{
    if (value.is_number_integer())
        return value.get<int>();
    static const std::pair<const char*, int> names[] = {{"EIO", EIO},       {"EPIPE", EPIPE},
                                                        {"EAGAIN", EAGAIN}, {"ENODEV", ENODEV},
                                                        {"ETIMEDOUT", ETIMEDOUT}, {"EPROTO", EPROTO},
                                                        {"EOVERFLOW", EOVERFLOW}, {"EBUSY", EBUSY}};
    if (value.is_string())
        for (const auto& [name, code] : names)
            if (value.get<std::string>() == name)
                return code;
    Bad(where, "unknown error name");
}

std::vector<SimMessage> Messages(const json& list, const std::string& where)
{
    if (!list.is_array())
        Bad(where, "not a list");
    std::vector<SimMessage> out;
    for (size_t i = 0; i < list.size(); ++i) {
        const json& item = list[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (!item.is_object())
            Bad(at, "not an object");
        // One item stands for a run of empty polls: {"idle": 3} adds three idle messages and
        // {"idle": 0} none. The limit keeps a mistyped count from filling memory. Any kind or
        // value in the same item is ignored.
        if (item.contains("idle")) {
            const long long n = Number(item.at("idle"), at + ".idle");
            if (n < 0 || n > 100000)
                Bad(at + ".idle", "out of range");
            for (long long k = 0; k < n; ++k)
                out.push_back(SimMessage{0, 0, true});
            continue;
        }
        SimMessage message;
        message.kind = static_cast<uint8_t>(NumberOr(item, "kind", 0, at));
        message.value = static_cast<uint32_t>(NumberOr(item, "value", 0, at));
        out.push_back(message);
    }
    return out;
}

// The type is carried on as text, so a new fault must be listed here or Fault refuses it.
const char* const kFaultTypes[] = {"nack",   "drop",       "delay",       "short",      "babble",
                                   "echo",   "late_done",  "grant",       "unplug",     "pending",
                                   "message", "read_error", "write_error", "open_error", "crc_count",
                                   "stall"};

SimFault Fault(const json& item, const std::string& where)
{
    if (!item.is_object())
        Bad(where, "not an object");
    SimFault fault;
    fault.type = TextOr(item, "type", "", where);
    bool known = false;
    for (const char* type : kFaultTypes)
        known = known || fault.type == type;
    if (!known)
        Bad(where + ".type", "unknown fault \"" + fault.type + "\"");
    if (item.contains("command"))
        fault.cmd = Command(item.at("command"), where + ".command");
    // These three types belong to one command each, so the code set here replaces whatever
    // "command" gave.
    if (fault.type == "late_done")
        fault.cmd = 0x30;
    if (fault.type == "grant")
        fault.cmd = 0x2A;
    if (fault.type == "message")
        fault.cmd = 0x2B;
    fault.nth = static_cast<int>(NumberOr(item, "nth", 1, where));
    // Two spellings of one field; with both present "code" wins, being read last. hasValue tells
    // an explicit 0 from a missing value.
    for (const char* key : {"value", "code"}) {
        if (item.contains(key)) {
            fault.value = static_cast<uint32_t>(Number(item.at(key), where + "." + key));
            fault.hasValue = true;
        }
    }
    fault.count = static_cast<int>(NumberOr(item, "count", 1, where));
    if (item.contains("errno"))
        fault.error = ErrnoByName(item.at("errno"), where + ".errno");
    fault.bytes = static_cast<int>(NumberOr(item, "bytes", 0, where));
    fault.ms = static_cast<uint64_t>(NumberOr(item, "ms", 0, where));
    fault.field = TextOr(item, "field", "cmd", where);
    if (item.contains("messages"))
        fault.messages = Messages(item.at("messages"), where + ".messages");
    // Short form for a single message: type "message" with kind 5 and value 7 gives one message
    // (5, 7). It needs fault.value, so it must come after the loop above. Next to a "messages"
    // list, a "kind" adds its message at the end; a message fault with neither still gets one, of
    // kind 0.
    if (item.contains("kind") || (fault.type == "message" && fault.messages.empty()))
        fault.messages.push_back(SimMessage{static_cast<uint8_t>(NumberOr(item, "kind", 0, where)), fault.value, false});
    return fault;
}

// parent is the device that this one replaces after a disconnect, or null for an entry of the
// top-level list.
SimDeviceConfig Device(const json& item, const std::string& where, const SimDeviceConfig* parent)
{
    if (!item.is_object())
        Bad(where, "not an object");
    SimDeviceConfig c;
    // The successor starts with its parent's place and identity, and the keys read below can
    // override each of them. The address is not taken over: without a key it is 0, and the bus
    // assigns one.
    if (parent) {
        c.bus = parent->bus;
        c.port = parent->port;
        c.vendor = parent->vendor;
        c.product = parent->product;
        c.serial = parent->serial;
    }
    const std::string persona = TextOr(item, "persona", "bootrom", where);
    if (persona == "bootrom")
        c.persona = Persona::BootRom;
    else if (persona == "bootloader")
        c.persona = Persona::BootLoader;
    else
        Bad(where + ".persona", "bootrom or bootloader");
    c.bus = static_cast<int>(NumberOr(item, "bus", c.bus, where));
    c.address = static_cast<int>(NumberOr(item, "address", 0, where));
    // Address 0 passes, as it leaves the choice to the bus.
    if (c.bus < 1 || c.bus > 999 || c.address < 0 || c.address > 999)
        Bad(where, "bus and address are 1 to 999");
    c.port = TextOr(item, "port", c.port, where);
    c.vendor = static_cast<int>(NumberOr(item, "vendor", c.vendor, where));
    c.product = static_cast<int>(NumberOr(item, "product", c.product, where));
    c.bcdDevice = static_cast<int>(NumberOr(item, "bcd", c.bcdDevice, where));
    c.interfaces = static_cast<int>(NumberOr(item, "interfaces", 1, where));
    if (c.interfaces < 1 || c.interfaces > 8)
        Bad(where + ".interfaces", "1 to 8");
    c.serial = TextOr(item, "serial", c.serial, where);
    if (item.contains("version")) {
        const json& v = item.at("version");
        const std::string at = where + ".version";
        c.version = TextOr(v, "version", c.version, at);
        c.date = static_cast<uint32_t>(NumberOr(v, "date", c.date, at));
        c.processor = TextOr(v, "processor", c.processor, at);
        // The default length follows the persona, which must be known by now. It applies only when
        // there is a "version" object; without one the configuration's own default of 16 stays for
        // both personas.
        c.versionLength = static_cast<int>(NumberOr(v, "length", c.persona == Persona::BootRom ? 16 : 20, at));
        c.ddrVendor = static_cast<int>(NumberOr(v, "ddr_vendor", 0, at));
        c.ddrCode = static_cast<uint32_t>(NumberOr(v, "ddr_code", 0, at));
        c.emmcGiB = static_cast<uint32_t>(NumberOr(v, "emmc_gib", 0, at));
    }
    if (item.contains("ready")) {
        const json& r = item.at("ready");
        c.busyPolls = static_cast<int>(NumberOr(r, "busy_polls", 0, where + ".ready"));
        // value() reports a wrong type with the JSON library's own exception, not through Bad.
        c.disconnectState = r.value("disconnect", false);
    }
    if (item.contains("images")) {
        const json& list = item.at("images");
        if (!list.is_array())
            Bad(where + ".images", "not a list");
        for (size_t i = 0; i < list.size(); ++i)
            c.images.push_back(ImageId(list[i], where + ".images[" + std::to_string(i) + "]"));
    }
    c.chunk = static_cast<uint32_t>(NumberOr(item, "chunk", c.chunk, where));
    // Unless the key says otherwise, a boot loader is fast and a boot ROM is not.
    c.fast = item.value("fast", c.persona == Persona::BootLoader);
    if (item.contains("burn")) {
        // The image ids are the object's keys; each is wrapped as a JSON text so that ImageId can
        // check its length.
        for (const auto& [id, script] : item.at("burn").items())
            c.burnScripts[ImageId(json(id), where + ".burn")] = Messages(script, where + ".burn." + id);
    }
    if (item.contains("bad_blocks")) {
        const json& b = item.at("bad_blocks");
        const std::string at = where + ".bad_blocks";
        c.badBlocksTotal = static_cast<uint32_t>(NumberOr(b, "total", 0, at));
        c.blocksTotal = static_cast<uint32_t>(NumberOr(b, "blocks", c.blocksTotal, at));
        if (b.contains("images")) {
            for (const json& pair : b.at("images")) {
                if (!pair.is_array() || pair.size() != 2)
                    Bad(at + ".images", "pairs of [id, count]");
                // A list of pairs rather than a map keeps the scenario's order and any repeated
                // id.
                c.badBlockImages.emplace_back(ImageId(pair[0], at), static_cast<uint32_t>(Number(pair[1], at)));
            }
            if (c.badBlockImages.size() > 8)
                Bad(at + ".images", "at most 8");
        }
    }
    c.mcpId = static_cast<uint32_t>(NumberOr(item, "mcp_id", 0, where));
    if (item.contains("upload")) {
        const json& u = item.at("upload");
        const std::string at = where + ".upload";
        if (u.contains("protocol")) {
            const json& p = u.at("protocol");
            if (!p.is_array() || p.size() != 3)
                Bad(at + ".protocol", "[major, minor, build]");
            c.protocolMajor = static_cast<uint8_t>(Number(p[0], at));
            c.protocolMinor = static_cast<uint8_t>(Number(p[1], at));
            c.protocolBuild = static_cast<uint16_t>(Number(p[2], at));
        }
        c.bufferSize = static_cast<uint32_t>(NumberOr(u, "buffer_size", c.bufferSize, at));
        c.pageSize = static_cast<uint32_t>(NumberOr(u, "page_size", c.pageSize, at));
        c.offsetUnit = static_cast<uint32_t>(NumberOr(u, "offset_unit", c.offsetUnit, at));
    }
    if (item.contains("faults")) {
        const json& list = item.at("faults");
        if (!list.is_array())
            Bad(where + ".faults", "not a list");
        for (size_t i = 0; i < list.size(); ++i)
            c.faults.push_back(Fault(list[i], where + ".faults[" + std::to_string(i) + "]"));
    }
    // Read last, because the successor copies from c and must see the values set above. "then" may
    // nest, each level inheriting from the one before it.
    if (item.contains("then")) {
        const json& next = item.at("then");
        c.then = std::make_shared<SimDeviceConfig>(Device(next, where + ".then", &c));
        // The delay is written in the successor's object but stored with the device that leaves,
        // which is the one that has to wait.
        c.reenumerateMs = static_cast<uint64_t>(NumberOr(next, "reenumerate_ms", 0, where + ".then"));
    }
    return c;
}

}  // namespace

// Settings whose key is absent are left as they are. Devices are plugged as they are read, so an
// error in devices[1] is thrown with devices[0] already on the bus.
void LoadScenarioText(SimBus& bus, const std::string& text)
{
    json root;
    try {
        root = json::parse(text);
    }
    catch (const json::parse_error& e) {
        // Rethrown through Bad so that a syntax error has the same form as a wrong value; the
        // parser's text gives the position.
        Bad("file", e.what());
    }
    if (!root.is_object())
        Bad("file", "not an object");
    if (root.contains("real_time")) {
        if (!root.at("real_time").is_boolean())
            Bad("real_time", "true or false");
        bus.Clock().SetPaced(root.at("real_time").get<bool>());
    }
    if (root.contains("usb_ids")) {
        std::vector<OrvlinkUsbId> ids;
        for (const json& row : root.at("usb_ids")) {
            ids.push_back(OrvlinkUsbId{static_cast<int32_t>(NumberOr(row, "vendor", 0, "usb_ids")),
                                       static_cast<int32_t>(NumberOr(row, "product", 0, "usb_ids")),
                                       static_cast<int32_t>(NumberOr(row, "interface", -1, "usb_ids"))});
        }
        // The table is handed over once all rows are read, so a bad row throws before anything is
        // replaced.
        SetOrvlinkUsbIdTable(ids);
    }
    if (root.contains("devices")) {
        const json& list = root.at("devices");
        if (!list.is_array())
            Bad("devices", "not a list");
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string where = "devices[" + std::to_string(i) + "]";
            const SimDeviceConfig config = Device(list[i], where, nullptr);
            // "present" and "arrive_ms" are read here and not in Device, so they have no effect
            // inside a "then" object.
            const bool present = list[i].value("present", true);
            bus.Plug(config, !present, static_cast<uint64_t>(NumberOr(list[i], "arrive_ms", 0, where)));
        }
    }
}

void LoadScenario(SimBus& bus, const std::string& file)
{
    std::ifstream in(file);
    if (!in)
        Bad(file, "cannot be read");
    std::stringstream text;
    text << in.rdbuf();
    LoadScenarioText(bus, text.str());
}

}  // namespace sim
