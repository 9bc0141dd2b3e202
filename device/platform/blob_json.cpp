/*
 * Turns attribute trees into JSON text and JSON text back into attributes. On the way out,
 * appendChildren and appendValue call each other down the tree and grow one string, which is
 * finally copied into malloc'd memory. On the way in, json-c parses the whole text first, and
 * addJson then walks the parsed objects and writes into the caller's blob_buf. The two ways are
 * not exact mirrors: null members vanish on the way in, and a 16-bit integer comes back as a
 * 32-bit one.
 */
#include <json-c/json.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device/platform/blob.h"

namespace {

void appendString(std::string& out, const char* s)
{
    out += '"';
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(s); *c; ++c) {
        switch (*c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (*c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", *c);
                out += buf;
            } else {
                out += static_cast<char>(*c);
            }
        }
    }
    out += '"';
}

void appendValue(std::string& out, const blob_attr* a);

// Names are written only for objects; in a list the children's names are dropped.
void appendChildren(std::string& out, const blob_attr* a, bool list)
{
    out += list ? '[' : '{';
    bool first = true;
    blob_attr* pos;
    size_t rem;
    blob_for_each_attr(pos, a, rem)
    {
        if (!first)
            out += ',';
        first = false;
        if (!list) {
            appendString(out, blobmsg_name(pos));
            out += ':';
        }
        appendValue(out, pos);
    }
    out += list ? ']' : '}';
}

void appendValue(std::string& out, const blob_attr* a)
{
    char buf[64];
    switch (blobmsg_type(a)) {
    case BLOBMSG_TYPE_STRING:
        appendString(out, blobmsg_get_string(a) ? blobmsg_get_string(a) : "");
        break;
    // INT8 doubles as the boolean type, so any nonzero byte prints as true, never as a number.
    case BLOBMSG_TYPE_INT8:
        out += blobmsg_get_u8(a) ? "true" : "false";
        break;
    case BLOBMSG_TYPE_INT16:
        // The cast restores the sign that the unsigned getter loses: 0xffff prints as -1.
        out += std::to_string(static_cast<int16_t>(blobmsg_get_u16(a)));
        break;
    case BLOBMSG_TYPE_INT32:
        out += std::to_string(static_cast<int32_t>(blobmsg_get_u32(a)));
        break;
    case BLOBMSG_TYPE_INT64:
        out += std::to_string(static_cast<int64_t>(blobmsg_get_u64(a)));
        break;
    case BLOBMSG_TYPE_DOUBLE: {
        double d = blobmsg_get_double(a);
        if (std::isfinite(d)) {
            // Seventeen significant digits are enough to read the same double back. 2.0 prints as
            // "2" and gets ".0" below, while 1e20 prints as "1e+20" and is left alone.
            std::snprintf(buf, sizeof buf, "%.17g", d);
            out += buf;
            // A double stays a double when read back, even when whole.
            if (!std::strpbrk(buf, ".eE"))
                out += ".0";
        } else {
            out += "null";
        }
        break;
    }
    case BLOBMSG_TYPE_TABLE:
        appendChildren(out, a, false);
        break;
    case BLOBMSG_TYPE_ARRAY:
        appendChildren(out, a, true);
        break;
    default:
        out += "null";
    }
}

// Adds one JSON value under name, which is null for array elements. After false, buf keeps
// whatever was added so far, so the caller must drop the message rather than send it.
bool addJson(blob_buf* b, const char* name, json_object* value, int depth)
{
    if (depth > BLOB_MAX_DEPTH)
        return false;
    switch (json_object_get_type(value)) {
    // Null counts as success but adds nothing: {"a":null} gives an empty table, and [1,null,2] an
    // array of two.
    case json_type_null:
        return true;
    case json_type_boolean:
        return blobmsg_add_u8(b, name, json_object_get_boolean(value) ? 1 : 0) == 0;
    case json_type_double:
        // JSON has no infinities: a number too large for a double is refused.
        if (!std::isfinite(json_object_get_double(value)))
            return false;
        return blobmsg_add_double(b, name, json_object_get_double(value)) == 0;
    case json_type_int: {
        int64_t v = json_object_get_int64(value);
        // The smallest fitting type is chosen from two: 2147483647 goes in as INT32, 2147483648 as
        // INT64. A receiver that expects one fixed width must allow for this.
        if (v >= INT32_MIN && v <= INT32_MAX)
            return blobmsg_add_u32(b, name, static_cast<uint32_t>(static_cast<int32_t>(v))) == 0;
        return blobmsg_add_u64(b, name, static_cast<uint64_t>(v)) == 0;
    }
    case json_type_string:
        return blobmsg_add_string(b, name, json_object_get_string(value)) == 0;
    case json_type_object: {
        void* cookie = blobmsg_open_table(b, name);
        if (!cookie)
            return false;
        // json-c keeps one value per key, so a name repeated in the text arrives here once, with
        // its last value.
        json_object_object_foreach(value, key, child)
        {
            if (!addJson(b, key, child, depth + 1))
                return false;
        }
        blobmsg_close_table(b, cookie);
        return true;
    }
    case json_type_array: {
        void* cookie = blobmsg_open_array(b, name);
        if (!cookie)
            return false;
        size_t n = json_object_array_length(value);
        for (size_t i = 0; i < n; ++i) {
            if (!addJson(b, nullptr, json_object_array_get_idx(value, i), depth + 1))
                return false;
        }
        blobmsg_close_array(b, cookie);
        return true;
    }
    }
    return false;
}

}  // namespace

extern "C" char* blobmsg_format_json(const blob_attr* attr, bool list)
{
    if (!attr)
        return nullptr;
    std::string out;
    appendChildren(out, attr, list);
    // The text is copied to malloc'd memory because the caller releases it with free; the extra
    // byte carries the NUL. A failed allocation returns null.
    char* copy = static_cast<char*>(std::malloc(out.size() + 1));
    if (copy)
        std::memcpy(copy, out.c_str(), out.size() + 1);
    return copy;
}

extern "C" bool blobmsg_add_json_from_string(blob_buf* b, const char* json)
{
    if (!b || !json)
        return false;
    json_tokener* tok = json_tokener_new_ex(BLOB_MAX_DEPTH);
    if (!tok)
        return false;
    json_object* root = json_tokener_parse_ex(tok, json, static_cast<int>(std::strlen(json)));
    // Success alone is not enough, since the parser stops after the first complete value: for "{}
    // x" char_offset is 3 and the length 4, so the text is refused. Both are read from tok and
    // must be fetched before it is freed.
    bool complete = json_tokener_get_error(tok) == json_tokener_success &&
                    tok->char_offset == static_cast<int>(std::strlen(json));
    json_tokener_free(tok);
    bool ok = root && complete && json_object_is_type(root, json_type_object);
    if (ok) {
        json_object_object_foreach(root, key, child)
        {
            if (!addJson(b, key, child, 1)) {
                ok = false;
                break;
            }
        }
    }
    // Released only now because key and child point into root. A null root, left by a failed
    // parse, is accepted by json_object_put.
    json_object_put(root);
    return ok;
}
