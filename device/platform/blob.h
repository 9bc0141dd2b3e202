#pragma once
/* Typed, ordered messages: a tree of attributes, each a name, a type and a
 * value; tables and arrays hold further attributes in order, and a table
 * may hold one name many times. The same bytes are the in-memory form and
 * what the bus carries.
 *
 * Layout of one attribute (host byte order, 4-byte aligned):
 *   u32 len       header + name area + value, without trailing padding
 *   u16 type      BLOBMSG_TYPE_*
 *   u16 namelen   name bytes without the NUL
 *   name, NUL, padding to 4
 *   value         string with its NUL; integers in host order;
 *                 table/array: the child attributes
 * The root of a blob_buf is a table whose value is the message. */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum blobmsg_type {
    BLOBMSG_TYPE_UNSPEC = 0,
    BLOBMSG_TYPE_ARRAY = 1,
    BLOBMSG_TYPE_TABLE = 2,
    BLOBMSG_TYPE_STRING = 3,
    BLOBMSG_TYPE_INT64 = 4,
    BLOBMSG_TYPE_INT32 = 5,
    BLOBMSG_TYPE_INT16 = 6,
    BLOBMSG_TYPE_INT8 = 7,
    BLOBMSG_TYPE_DOUBLE = 8,
    BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8,
    __BLOBMSG_TYPE_LAST = 9,
};

struct blob_attr {
    uint32_t len;
    uint16_t type;
    uint16_t namelen;
};

/* The deepest nesting a checked message may have. */
#define BLOB_MAX_DEPTH 32

struct blob_buf {
    struct blob_attr *head;
    void *buf;
    size_t buflen;
    size_t used;
};

struct blobmsg_policy {
    const char *name;
    enum blobmsg_type type;
};

int blob_buf_init(struct blob_buf *buf, int id);
void blob_buf_free(struct blob_buf *buf);

static inline size_t blob_pad(size_t len)
{
    return (len + 3) & ~(size_t)3;
}
static inline size_t blob_raw_len(const struct blob_attr *attr)
{
    return attr->len;
}
static inline size_t blob_pad_len(const struct blob_attr *attr)
{
    return blob_pad(attr->len);
}
static inline size_t blob_hdr_len(const struct blob_attr *attr)
{
    return sizeof(struct blob_attr) + blob_pad((size_t)attr->namelen + 1);
}
static inline void *blob_data(const struct blob_attr *attr)
{
    return (char *)attr + blob_hdr_len(attr);
}
static inline size_t blob_len(const struct blob_attr *attr)
{
    return attr->len - blob_hdr_len(attr);
}
static inline int blob_id(const struct blob_attr *attr)
{
    return attr->type;
}
static inline struct blob_attr *blob_next(const struct blob_attr *attr)
{
    return (struct blob_attr *)((char *)attr + blob_pad_len(attr));
}

static inline const char *blobmsg_name(const struct blob_attr *attr)
{
    return (const char *)attr + sizeof(struct blob_attr);
}
static inline int blobmsg_type(const struct blob_attr *attr)
{
    return attr->type;
}
static inline void *blobmsg_data(const struct blob_attr *attr)
{
    return blob_data(attr);
}
static inline size_t blobmsg_data_len(const struct blob_attr *attr)
{
    return blob_len(attr);
}
static inline size_t blobmsg_len(const struct blob_attr *attr)
{
    return blob_len(attr);
}

/* True when [data, data + len) holds whole, well-formed attributes: every
 * length within its parent, names terminated, values of their type's size,
 * strings terminated, nesting no deeper than BLOB_MAX_DEPTH. */
bool blob_check_attrs(const void *data, size_t len);
/* The same for one attribute that starts at data (len bytes available). */
bool blob_check_attr(const void *data, size_t len);

/* Iterates the attributes in [data, data + len); stops at the first that
 * would run past the end. */
#define __blob_for_each_attr(_pos, _data, _len, _rem)                                                 \
    for (_rem = (_len), _pos = (struct blob_attr *)(_data);                                           \
         _rem >= sizeof(struct blob_attr) && _pos->len >= sizeof(struct blob_attr) &&                 \
         _pos->len <= _rem && blob_hdr_len(_pos) <= _pos->len;                                      \
         _rem = _rem > blob_pad_len(_pos) ? _rem - blob_pad_len(_pos) : 0, _pos = blob_next(_pos))
#define blob_for_each_attr(_pos, _attr, _rem) __blob_for_each_attr(_pos, blob_data(_attr), blob_len(_attr), _rem)
#define blobmsg_for_each_attr(_pos, _attr, _rem) blob_for_each_attr(_pos, _attr, _rem)

void *blobmsg_open_table(struct blob_buf *buf, const char *name);
void *blobmsg_open_array(struct blob_buf *buf, const char *name);
void blobmsg_close_table(struct blob_buf *buf, void *cookie);
void blobmsg_close_array(struct blob_buf *buf, void *cookie);
int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string);
int blobmsg_add_u8(struct blob_buf *buf, const char *name, uint8_t val);
int blobmsg_add_u16(struct blob_buf *buf, const char *name, uint16_t val);
int blobmsg_add_u32(struct blob_buf *buf, const char *name, uint32_t val);
int blobmsg_add_u64(struct blob_buf *buf, const char *name, uint64_t val);
int blobmsg_add_double(struct blob_buf *buf, const char *name, double val);
/* Adds a copy of an attribute (its name replaced when name is given). */
int blobmsg_add_blob(struct blob_buf *buf, const struct blob_attr *attr);

const char *blobmsg_get_string(const struct blob_attr *attr);
uint8_t blobmsg_get_u8(const struct blob_attr *attr);
bool blobmsg_get_bool(const struct blob_attr *attr);
uint16_t blobmsg_get_u16(const struct blob_attr *attr);
uint32_t blobmsg_get_u32(const struct blob_attr *attr);
uint64_t blobmsg_get_u64(const struct blob_attr *attr);
double blobmsg_get_double(const struct blob_attr *attr);

/* Fills tb[i] with the last attribute named policy[i].name whose type
 * matches (UNSPEC matches any); a wrong type leaves the entry null. */
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb, const void *data,
                  size_t len);

/* A malloc'd copy of an attribute. */
struct blob_attr *blob_memdup(const struct blob_attr *attr);

/* JSON: the attribute's children as one object (or array when list), in
 * their order, names repeated as they are; malloc'd text. */
char *blobmsg_format_json(const struct blob_attr *attr, bool list);
/* Adds the members of a JSON object to buf; false for text that is not a
 * JSON object. */
bool blobmsg_add_json_from_string(struct blob_buf *buf, const char *json);

#ifdef __cplusplus
}
#endif
