/*
 * Decides from raw bytes whether a USB device is accepted, which interfaces and bulk endpoints it
 * offers, and what a hot-plug message says about it. Acceptance rests on one shared table of ids
 * behind a mutex; until SetOrvlinkUsbIdTable fills it, nothing matches. The descriptor functions
 * check the two heads first, then step from descriptor to descriptor by the length byte. The
 * message parsers search a text copy in which every field starts a line.
 */
#include "download/linux/usb_descriptors.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// Guards g_idTable for one lookup at a time, not for a whole descriptor walk: a table replaced
// during a walk applies to the interfaces still to come.
std::mutex g_idTableMutex;
std::vector<OrvlinkUsbId> g_idTable;

constexpr uint8_t kDeviceDescriptor = 1;
constexpr uint8_t kConfigDescriptor = 2;
constexpr uint8_t kInterfaceDescriptor = 4;
constexpr uint8_t kEndpointDescriptor = 5;
constexpr int kDeviceMin = 18;     // "above 17"
constexpr int kConfigMin = 9;      // "above 8"
constexpr int kInterfaceMin = 9;   // "above 8"
constexpr int kEndpointMin = 7;    // "above 6"

// Device and configuration descriptor checks; on success `pos` is the first
// byte after the configuration descriptor.
bool CheckHeads(const uint8_t* bytes, long length, int& vendor, int& product, int& numInterfaces, long& pos)
{
    if (!CheckDescriptor(bytes, length, kDeviceDescriptor, kDeviceMin))
        return false;
    // Both ids are stored low byte first: the bytes 0x34 0x12 give 0x1234.
    vendor = bytes[8] | (bytes[9] << 8);
    product = bytes[10] | (bytes[11] << 8);
    pos = bytes[0];
    if (!CheckDescriptor(bytes + pos, length - pos, kConfigDescriptor, kConfigMin))
        return false;
    numInterfaces = bytes[pos + 4];
    pos += bytes[pos];
    return true;
}

// Steps through the descriptors after the configuration descriptor and
// calls visit(offset) for each interface descriptor, until numInterfaces
// were seen, visit returns false, or the data end or are malformed.
template <typename Visit>
void WalkInterfaces(const uint8_t* bytes, long length, long pos, int numInterfaces, Visit visit)
{
    int seen = 0;
    while (seen < numInterfaces && pos < length) {
        const long remaining = length - pos;
        const uint8_t bLength = bytes[pos];
        // A length of 0 would keep pos in place and loop forever; one beyond the remaining bytes
        // would step past the data.
        if (bLength == 0 || bLength > remaining)
            return;
        // Descriptors of other types, such as endpoints, fail this check and are stepped over
        // without being counted.
        if (CheckDescriptor(bytes + pos, remaining, kInterfaceDescriptor, kInterfaceMin)) {
            ++seen;
            if (!visit(pos))
                return;
        }
        pos += bLength;
    }
}

}  // namespace

void SetOrvlinkUsbIdTable(const std::vector<OrvlinkUsbId>& rows)
{
    std::lock_guard<std::mutex> lock(g_idTableMutex);
    g_idTable.clear();
    for (const OrvlinkUsbId& row : rows) {
        if (row.vendorId == 0)
            break;
        g_idTable.push_back(row);
    }
}

std::vector<OrvlinkUsbId> GetOrvlinkUsbIdTable()
{
    std::lock_guard<std::mutex> lock(g_idTableMutex);
    return g_idTable;
}

bool IsOrvlinkUsbId(int vendorId, int productId, int interfaceNumber)
{
    std::lock_guard<std::mutex> lock(g_idTableMutex);
    for (const OrvlinkUsbId& row : g_idTable) {
        // -1 is a wildcard on both sides: a caller passing it asks whether the device has any row
        // at all, and a row holding it takes every interface.
        if (row.vendorId == vendorId && row.productId == productId &&
            (interfaceNumber == -1 || row.interfaceNumber == -1 || row.interfaceNumber == interfaceNumber))
            return true;
    }
    return false;
}

bool CheckDescriptor(const uint8_t* bytes, long remaining, uint8_t type, int minLength)
{
    // A minimum of 2 makes sure that the length and type bytes exist before they are read; with
    // nothing remaining, bytes is not touched.
    if (minLength < 2 || remaining < minLength)
        return false;
    return bytes[0] >= minLength && bytes[0] <= remaining && bytes[1] == type;
}

bool HasNonDigit(const char* text)
{
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return true;
    return false;
}

bool ParseScanDescriptors(const uint8_t* bytes, long length, UsbDeviceDescriptorInfo& info)
{
    int numInterfaces = 0;
    long pos = 0;
    if (!CheckHeads(bytes, length, info.vendorId, info.productId, numInterfaces, pos))
        return false;
    // Passing here does not promise an interface. With the single row 0x1234 0x5678 2, a device
    // 0x1234:0x5678 that has only interface 0 gives true and an empty list.
    if (!IsOrvlinkUsbId(info.vendorId, info.productId, -1))
        return false;
    info.iSerialNumber = bytes[16];
    info.acceptedInterfaces.clear();
    WalkInterfaces(bytes, length, pos, numInterfaces, [&](long at) {
        const int number = bytes[at + 2];
        if (IsOrvlinkUsbId(info.vendorId, info.productId, number))
            info.acceptedInterfaces.push_back(number);
        return true;
    });
    return true;
}

bool GetPipeOfOrvlink(const uint8_t* bytes, long length, int* inEndpoint, int* outEndpoint, int* interfaceNumber)
{
    int vendor = 0;
    int product = 0;
    int numInterfaces = 0;
    long pos = 0;
    if (!CheckHeads(bytes, length, vendor, product, numInterfaces, pos))
        return false;
    long found = -1;
    WalkInterfaces(bytes, length, pos, numInterfaces, [&](long at) {
        if (!IsOrvlinkUsbId(vendor, product, bytes[at + 2]))
            return true;
        found = at;
        return false;
    });
    if (found < 0)
        return false;
    int in = -1;
    int out = -1;
    // The endpoint descriptors have to follow the interface descriptor directly. Another type in
    // between, or data ending early, fails the call, and the three outputs keep their old values.
    const int endpoints = bytes[found + 4];
    long at = found + bytes[found];
    for (int i = 0; i < endpoints; ++i) {
        if (!CheckDescriptor(bytes + at, length - at, kEndpointDescriptor, kEndpointMin))
            return false;
        const uint8_t address = bytes[at + 2];
        // The low two bits of the attributes give the transfer type, 2 being bulk, and bit 7 of
        // the address means IN: 0x81 goes to in, 0x02 to out. Of several in one direction the last
        // one counts. A direction without any stays -1, and the call still succeeds.
        if ((bytes[at + 3] & 3) == 2) {
            if (address & 0x80)
                in = address;
            else
                out = address;
        }
        at += bytes[at];
    }
    *inEndpoint = in;
    *outEndpoint = out;
    *interfaceNumber = bytes[found + 2];
    return true;
}

void SerialFromStringDescriptor(const uint8_t* bytes, int n, char* serial, size_t capacity)
{
    // n includes the 2-byte header: n = 10 gives 4 characters, while n of 3 or less gives an empty
    // text. capacity must be at least 1, because capacity - 1 would wrap around at 0.
    size_t count = n / 2 > 1 ? static_cast<size_t>(n / 2 - 1) : 0;
    if (count >= capacity)
        count = capacity - 1;
    for (size_t i = 0; i < count; ++i)
        serial[i] = static_cast<char>(bytes[2 + 2 * i]);
    serial[count] = '\0';
}

namespace {

// Value of KEY= at the start of a line of the message (lines are the
// NUL-separated fields), or npos.
size_t FindKey(const std::string& text, const char* key)
{
    const std::string needle = std::string("\n") + key;
    const size_t at = text.find(needle);
    return at == std::string::npos ? at : at + needle.size();
}

// Reads hex digits from pos up to a slash or the line end and leaves pos there: "1234/5678/100"
// gives 0x1234 with pos on the first slash. An empty field gives 0; a character that is no hex
// digit, or a value above 0xFFFF, gives -1.
int HexValue(const std::string& text, size_t& pos)
{
    long value = 0;
    while (pos < text.size() && text[pos] != '/' && text[pos] != '\n') {
        const char c = text[pos];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return -1;
        value = value * 16 + digit;
        if (value > 0xFFFF)
            return -1;
        ++pos;
    }
    return static_cast<int>(value);
}

// Fields are NUL-separated; the parsers work on a copy with line breaks
// instead, with one in front so that every key (and the header) starts a
// line.
std::string UeventLines(const char* message, int length)
{
    // Callers have already refused a length of 0 or less; a negative one would become a huge size
    // here, and 4096 bytes would be read. Text after the first 4096 bytes is ignored.
    const size_t n = std::min<size_t>(static_cast<size_t>(length), 4096);
    std::string text = "\n";
    text.append(message, n);
    for (size_t i = 1; i < text.size(); ++i)
        if (text[i] == '\0')
            text[i] = '\n';
    return text;
}

// The fixed length and the digit test together leave no room for "..", further slashes or trailing
// text.
bool IsUsbDeviceName(const std::string& name)
{
    // bus/usb/NNN/NNN
    if (name.size() != 15 || name.compare(0, 8, "bus/usb/") != 0 || name[11] != '/')
        return false;
    for (size_t i : {8, 9, 10, 12, 13, 14})
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

}  // namespace

bool ParseUeventMessage(const char* message, int length, char* path, size_t pathCapacity, int* pathLength,
                        int* action)
{
    if (!message || length <= 0)
        return false;
    const std::string text = UeventLines(message, length);

    // Without a PRODUCT field the vendor stays 0 and the message is refused, since the table never
    // holds a row with vendor id 0.
    int vendor = 0;
    int product = 0;
    size_t pos = FindKey(text, "PRODUCT=");
    if (pos != std::string::npos) {
        vendor = HexValue(text, pos);
        if (pos < text.size() && text[pos] == '/') {
            ++pos;
            product = HexValue(text, pos);
        }
        else {
            product = 0;
        }
    }
    if (vendor < 0 || product < 0 || !IsOrvlinkUsbId(vendor, product, -1))
        return false;

    pos = FindKey(text, "DEVNAME=");
    if (pos == std::string::npos)
        return false;
    const size_t end = text.find('\n', pos);
    const std::string name = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Only a USB device node is ever opened; anything else a message names
    // is refused, whoever sent it.
    if (!IsUsbDeviceName(name))
        return false;
    const std::string full = "/dev/" + name;
    // The name is always 15 characters, so the full path has 20 and needs 21 bytes with its NUL.
    // Up to here no output was written, so a refused message leaves the caller's values alone.
    if (full.size() + 1 > pathCapacity)
        return false;
    std::memcpy(path, full.c_str(), full.size() + 1);
    *pathLength = static_cast<int>(full.size());

    if (text.find("bind@") != std::string::npos)
        *action = kUeventBind;
    else if (text.find("add@") != std::string::npos)
        *action = kUeventAdd;
    else if (text.find("remove@") != std::string::npos)
        *action = kUeventRemove;
    else
        *action = kUeventOther;
    return true;
}

bool UeventPortPath(const char* message, int length, char* port, size_t capacity)
{
    if (capacity > 0)
        port[0] = '\0';
    if (!message || length <= 0 || capacity == 0)
        return false;
    const std::string text = UeventLines(message, length);
    const size_t pos = FindKey(text, "DEVPATH=");
    if (pos == std::string::npos)
        return false;
    const size_t end = text.find('\n', pos);
    const std::string devpath = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Takes the last path element: ".../usb1/1-2/1-2.3" gives "1-2.3". Without a slash, npos + 1
    // wraps to 0 and the whole text is taken.
    const std::string name = devpath.substr(devpath.rfind('/') + 1);
    // <bus>-<port>[.<port>...]: digits, one dash, dots between digits.
    const size_t dash = name.find('-');
    // A root hub such as "usb1" fails here for want of a dash; an interface such as "1-2.3:1.0"
    // fails in the loop on its colon. The size test leaves room for the NUL.
    bool ok = dash != std::string::npos && dash > 0 && dash + 1 < name.size() && name.size() < capacity &&
              name.back() != '.';
    for (size_t i = 0; ok && i < name.size(); ++i) {
        const char c = name[i];
        if (i == dash)
            continue;
        ok = (c >= '0' && c <= '9') || (c == '.' && i > dash + 1 && name[i - 1] != '.');
    }
    if (!ok)
        return false;
    std::memcpy(port, name.c_str(), name.size() + 1);
    return true;
}

bool GetUeventDevice(UsbDevNode* node, const char* message, int length, int* action)
{
    char path[256] = {};
    int pathLength = 0;
    if (!ParseUeventMessage(message, length, path, sizeof(path), &pathLength, action))
        return false;
    // Copied from a local buffer only after the message was accepted, so a refused one does not
    // change the node. Both arrays must keep the same size.
    std::memcpy(node->path, path, sizeof(node->path));
    // The result is ignored on purpose of the port being optional: on failure node->port is
    // already an empty text, and the message still counts.
    UeventPortPath(message, length, node->port, sizeof(node->port));
    return true;
}
