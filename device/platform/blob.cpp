/*
 * Builds messages of named, typed attributes in one growing buffer, and checks and reads such
 * messages. Every add function goes through addAttr or copies a ready attribute, and both extend
 * the root attribute at the buffer's start, so blob_buf_init must come first. Tables and arrays
 * are opened, filled and then closed, which sets their length. On the reading side blobmsg_parse
 * checks the whole list before it walks it; the getters check only for null and length, not type.
 */
#include "device/platform/blob.h"

#include <cstdlib>
#include <cstring>

namespace {

// A message larger than this is refused by the builder, as by the bus.
constexpr size_t kMaxBlob = 16 * 1024 * 1024;

// Makes room for extra bytes after b->used without changing b->used. Capacity doubles from 256: a
// need of 1000 gives 1024. The buffer may move, so pointers into it are stale afterwards, and only
// offsets last. On failure the old buffer stays as it was.
bool grow(blob_buf* b, size_t extra)
{
    size_t need = b->used + extra;
    if (need > kMaxBlob)
        return false;
    if (need <= b->buflen)
        return true;
    size_t size = b->buflen ? b->buflen : 256;
    while (size < need)
        size *= 2;
    void* mem = std::realloc(b->buf, size);
    if (!mem)
        return false;
    // realloc leaves the added part undefined, so it is cleared here.
    std::memset(static_cast<char*>(mem) + b->buflen, 0, size - b->buflen);
    b->buf = mem;
    b->buflen = size;
    b->head = static_cast<blob_attr*>(b->buf);
    return true;
}

blob_attr* at(blob_buf* b, size_t offset)
{
    return reinterpret_cast<blob_attr*>(static_cast<char*>(b->buf) + offset);
}

// Appends an attribute with room for `size` value bytes; the parent (the
// root) grows by its padded length. Returns its offset, or SIZE_MAX.
size_t addAttr(blob_buf* b, int type, const char* name, const void* value, size_t size)
{
    if (!b->buf)
        return SIZE_MAX;
    size_t namelen = name ? std::strlen(name) : 0;
    if (namelen > 0xFFFF)
        return SIZE_MAX;
    // The header includes the name with its terminator, padded so that the value starts aligned. A
    // four-letter name takes 5 bytes, padded to 8.
    size_t hdr = sizeof(blob_attr) + blob_pad(namelen + 1);
    size_t len = hdr + size;
    // len leaves out the padding after the value, while the buffer advances by the padded length.
    if (len > 0xFFFFFFFFu || !grow(b, blob_pad(len)))
        return SIZE_MAX;
    size_t offset = b->used;
    // The address is worked out only now, because grow may have moved the buffer.
    blob_attr* a = at(b, offset);
    std::memset(a, 0, blob_pad(len));
    a->len = static_cast<uint32_t>(len);
    a->type = static_cast<uint16_t>(type);
    a->namelen = static_cast<uint16_t>(namelen);
    if (namelen)
        std::memcpy(reinterpret_cast<char*>(a) + sizeof(blob_attr), name, namelen);
    if (size && value)
        std::memcpy(reinterpret_cast<char*>(a) + hdr, value, size);
    b->used += blob_pad(len);
    // The root spans everything written so far.
    b->head->len = static_cast<uint32_t>(b->used);
    return offset;
}

size_t fixedSize(int type)
{
    switch (type) {
    case BLOBMSG_TYPE_INT8:
        return 1;
    case BLOBMSG_TYPE_INT16:
        return 2;
    case BLOBMSG_TYPE_INT32:
        return 4;
    case BLOBMSG_TYPE_INT64:
    case BLOBMSG_TYPE_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

bool checkAttrs(const char* data, size_t len, int depth);

// Checks one attribute within avail bytes, and its children if it is a table or array. The pointer
// must already be aligned to 4; both callers test that first.
bool checkOne(const blob_attr* a, size_t avail, int depth)
{
    if (avail < sizeof(blob_attr) || a->len < sizeof(blob_attr) || a->len > avail)
        return false;
    size_t hdr = sizeof(blob_attr) + blob_pad(static_cast<size_t>(a->namelen) + 1);
    if (hdr > a->len)
        return false;
    const char* name = reinterpret_cast<const char*>(a) + sizeof(blob_attr);
    // The name must end exactly at namelen with no earlier zero byte, so that strcmp in
    // blobmsg_parse stays inside it and sees all of it.
    if (name[a->namelen] != '\0' || std::memchr(name, '\0', a->namelen))
        return false;
    size_t size = a->len - hdr;
    const char* value = reinterpret_cast<const char*>(a) + hdr;
    switch (a->type) {
    case BLOBMSG_TYPE_STRING:
        return size > 0 && value[size - 1] == '\0';
    case BLOBMSG_TYPE_INT8:
    case BLOBMSG_TYPE_INT16:
    case BLOBMSG_TYPE_INT32:
    case BLOBMSG_TYPE_INT64:
    case BLOBMSG_TYPE_DOUBLE:
        return size == fixedSize(a->type);
    case BLOBMSG_TYPE_TABLE:
    case BLOBMSG_TYPE_ARRAY:
        // The depth limit bounds the recursion, however deeply the input nests.
        return depth < BLOB_MAX_DEPTH && checkAttrs(value, size, depth + 1);
    case BLOBMSG_TYPE_UNSPEC:
        return size == 0;
    default:
        return false;
    }
}

bool checkAttrs(const char* data, size_t len, int depth)
{
    size_t pos = 0;
    while (pos < len) {
        if (len - pos < sizeof(blob_attr))
            return false;
        blob_attr header;
        // Copied out because the alignment is not tested until the next step.
        std::memcpy(&header, data + pos, sizeof header);
        if (reinterpret_cast<uintptr_t>(data + pos) % 4 != 0)
            return false;
        if (!checkOne(reinterpret_cast<const blob_attr*>(data + pos), len - pos, depth))
            return false;
        // checkOne has made sure that the length covers at least a header, so the step is never 0
        // and the loop ends.
        size_t step = blob_pad(header.len);
        // The last attribute's padding may be missing at the very end.
        pos = step > len - pos ? len : pos + step;
    }
    return true;
}

template <typename T>
T getFixed(const blob_attr* a)
{
    T v{};
    // A value shorter than T reads as 0, so asking for 32 bits of an INT8 gives 0. memcpy is used
    // because values are aligned to 4 only, which is too little for 64-bit types.
    if (a && blob_len(a) >= sizeof(T))
        std::memcpy(&v, blob_data(a), sizeof(T));
    return v;
}

}  // namespace

extern "C" {

// Starts a new message and keeps an existing buffer for reuse, so attributes of the previous
// message are overwritten. The structure must be zeroed or initialised before, since b->buf is
// read. An id of 0 makes the root a table.
int blob_buf_init(blob_buf* b, int id)
{
    if (!b)
        return -1;
    if (!b->buf || b->buflen < sizeof(blob_attr) + 4) {
        std::free(b->buf);
        *b = blob_buf{};
        if (!grow(b, 256))
            return -1;
    }
    b->used = 0;
    b->head = static_cast<blob_attr*>(b->buf);
    std::memset(b->buf, 0, sizeof(blob_attr) + 4);
    b->head->type = static_cast<uint16_t>(id ? id : BLOBMSG_TYPE_TABLE);
    b->head->namelen = 0;
    // The root has an empty name, whose terminator is padded to 4 bytes; the first attribute goes
    // right after it.
    b->used = sizeof(blob_attr) + 4;
    b->head->len = static_cast<uint32_t>(b->used);
    return 0;
}

// Leaves the structure zeroed, so it can be freed again or passed to blob_buf_init.
void blob_buf_free(blob_buf* b)
{
    if (!b)
        return;
    std::free(b->buf);
    *b = blob_buf{};
}

// Takes a list of attributes without an enclosing root. An empty list is valid, even with a null
// pointer.
bool blob_check_attrs(const void* data, size_t len)
{
    if (!data && len)
        return false;
    return checkAttrs(static_cast<const char*>(data), len, 0);
}

bool blob_check_attr(const void* data, size_t len)
{
    if (!data || reinterpret_cast<uintptr_t>(data) % 4 != 0)
        return false;
    return checkOne(static_cast<const blob_attr*>(data), len, 0);
}

static void* openNested(blob_buf* b, int type, const char* name)
{
    size_t offset = addAttr(b, type, name, nullptr, 0);
    // The cookie is the offset plus one, so offset 0 is never null.
    return offset == SIZE_MAX ? nullptr : reinterpret_cast<void*>(offset + 1);
}

void* blobmsg_open_table(blob_buf* b, const char* name)
{
    return openNested(b, BLOBMSG_TYPE_TABLE, name);
}

void* blobmsg_open_array(blob_buf* b, const char* name)
{
    return openNested(b, BLOBMSG_TYPE_ARRAY, name);
}

// Sets the length to everything written since the open. Close inner tables before outer ones, and
// before adding a sibling, or the sibling ends up inside.
void blobmsg_close_table(blob_buf* b, void* cookie)
{
    if (!b || !cookie)
        return;
    size_t offset = reinterpret_cast<size_t>(cookie) - 1;
    if (offset >= b->used)
        return;
    blob_attr* a = at(b, offset);
    a->len = static_cast<uint32_t>(b->used - offset);
}

void blobmsg_close_array(blob_buf* b, void* cookie)
{
    blobmsg_close_table(b, cookie);
}

int blobmsg_add_string(blob_buf* b, const char* name, const char* string)
{
    if (!string)
        string = "";
    return addAttr(b, BLOBMSG_TYPE_STRING, name, string, std::strlen(string) + 1) == SIZE_MAX ? -1 : 0;
}

int blobmsg_add_u8(blob_buf* b, const char* name, uint8_t val)
{
    return addAttr(b, BLOBMSG_TYPE_INT8, name, &val, 1) == SIZE_MAX ? -1 : 0;
}

int blobmsg_add_u16(blob_buf* b, const char* name, uint16_t val)
{
    return addAttr(b, BLOBMSG_TYPE_INT16, name, &val, 2) == SIZE_MAX ? -1 : 0;
}

int blobmsg_add_u32(blob_buf* b, const char* name, uint32_t val)
{
    return addAttr(b, BLOBMSG_TYPE_INT32, name, &val, 4) == SIZE_MAX ? -1 : 0;
}

int blobmsg_add_u64(blob_buf* b, const char* name, uint64_t val)
{
    return addAttr(b, BLOBMSG_TYPE_INT64, name, &val, 8) == SIZE_MAX ? -1 : 0;
}

int blobmsg_add_double(blob_buf* b, const char* name, double val)
{
    return addAttr(b, BLOBMSG_TYPE_DOUBLE, name, &val, 8) == SIZE_MAX ? -1 : 0;
}

// Copies a finished attribute with its name and children. Its length is taken as given, so it must
// be well formed, and it must not lie in b's own buffer, which grow may move.
int blobmsg_add_blob(blob_buf* b, const blob_attr* attr)
{
    if (!b || !b->buf || !attr)
        return -1;
    size_t len = blob_pad_len(attr);
    if (!grow(b, len))
        return -1;
    std::memcpy(at(b, b->used), attr, attr->len);
    std::memset(reinterpret_cast<char*>(at(b, b->used)) + attr->len, 0, len - attr->len);
    b->used += len;
    b->head->len = static_cast<uint32_t>(b->used);
    return 0;
}

// The result points into the attribute and lives only as long as it does.
const char* blobmsg_get_string(const blob_attr* a)
{
    if (!a || blob_len(a) == 0)
        return nullptr;
    return static_cast<const char*>(blob_data(a));
}

uint8_t blobmsg_get_u8(const blob_attr* a)
{
    return getFixed<uint8_t>(a);
}

bool blobmsg_get_bool(const blob_attr* a)
{
    return getFixed<uint8_t>(a) != 0;
}

uint16_t blobmsg_get_u16(const blob_attr* a)
{
    return getFixed<uint16_t>(a);
}

uint32_t blobmsg_get_u32(const blob_attr* a)
{
    return getFixed<uint32_t>(a);
}

uint64_t blobmsg_get_u64(const blob_attr* a)
{
    return getFixed<uint64_t>(a);
}

double blobmsg_get_double(const blob_attr* a)
{
    return getFixed<double>(a);
}

// Fills tb with one entry per policy, null where nothing matched. The entries point into data.
// Attributes that no policy names are ignored, and empty input succeeds with all entries null.
int blobmsg_parse(const blobmsg_policy* policy, int policy_len, blob_attr** tb, const void* data, size_t len)
{
    if (policy_len < 0 || (policy_len && (!policy || !tb)))
        return -1;
    for (int i = 0; i < policy_len; ++i)
        tb[i] = nullptr;
    if (!data || !len)
        return 0;
    if (!blob_check_attrs(data, len))
        return -1;
    blob_attr* pos;
    size_t rem;
    __blob_for_each_attr(pos, data, len, rem)
    {
        for (int i = 0; i < policy_len; ++i) {
            if (!policy[i].name || std::strcmp(policy[i].name, blobmsg_name(pos)) != 0)
                continue;
            if (policy[i].type != BLOBMSG_TYPE_UNSPEC && policy[i].type != pos->type)
                continue;
            // There is no break, so one attribute can serve several policies, and of duplicate
            // attributes the last one wins.
            tb[i] = pos;
        }
    }
    return 0;
}

// The copy comes from malloc and the caller frees it. Its padding is zeroed, not copied, as the
// source may end without any.
blob_attr* blob_memdup(const blob_attr* attr)
{
    if (!attr)
        return nullptr;
    void* copy = std::malloc(blob_pad_len(attr));
    if (!copy)
        return nullptr;
    std::memset(copy, 0, blob_pad_len(attr));
    std::memcpy(copy, attr, attr->len);
    return static_cast<blob_attr*>(copy);
}

}  // extern "C"
