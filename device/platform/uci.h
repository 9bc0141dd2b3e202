#pragma once
/* The configuration store: packages of named or anonymous sections holding
 * options, one text file per package in the configuration folder (the
 * root's "/etc/config" unless set otherwise).
 *
 *   # comment
 *   config <type> ['<name>']
 *   	option <name> '<value>'
 *   	list <name> '<value>'
 *
 * Values are quoted with single quotes ("'" as '\''); double quotes with
 * backslash escapes and bare words are read too. Sections and options keep
 * file order; comments are not kept when a package is written back.
 *
 * Unnamed sections get a name of the store's making ("cfg" and six or more
 * hexadecimal digits) that is this context's handle only: it is never
 * written, and another context may give the same section another one.
 *
 * Changes are made in a context and written by uci_commit: under an
 * exclusive lock on the package file it reads the file again, replays this
 * context's own changes on what it finds, and writes the result beside the
 * file and renames it into place, so concurrent writers lose nothing and a
 * reader never sees half a file. A file whose text would not change is not
 * rewritten. A change to an unnamed section follows that section by its
 * type and contents as this context read them: when another writer removed
 * or changed it the commit fails with UCI_ERR_NOTFOUND, when several
 * sections now look alike with UCI_ERR_DUPLICATE, and nothing is written.
 * Package files are read only when they are regular files. */

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    UCI_OK = 0,
    UCI_ERR_MEM = 1,
    UCI_ERR_INVAL = 2,
    UCI_ERR_NOTFOUND = 3,
    UCI_ERR_IO = 4,
    UCI_ERR_PARSE = 5,
    UCI_ERR_DUPLICATE = 6,
    UCI_ERR_UNKNOWN = 7,
    UCI_ERR_LAST = 8,
};

struct uci_list {
    struct uci_list *next;
    struct uci_list *prev;
};

enum uci_type {
    UCI_TYPE_UNSPEC = 0,
    UCI_TYPE_PACKAGE = 2,
    UCI_TYPE_SECTION = 3,
    UCI_TYPE_OPTION = 4,
    UCI_TYPE_ITEM = 7,
};

enum uci_option_type {
    UCI_TYPE_STRING = 0,
    UCI_TYPE_LIST = 1,
};

enum uci_ptr_flags {
    UCI_LOOKUP_DONE = (1 << 0),
    UCI_LOOKUP_COMPLETE = (1 << 1),
    UCI_LOOKUP_EXTENDED = (1 << 2),
};

struct uci_element {
    struct uci_list list;
    enum uci_type type;
    char *name;
};

struct uci_context {
    struct uci_list root; /* loaded packages */
    char *confdir;
    int err;
    int err_line; /* line of the last parse error */
    void *internal;
};

struct uci_package_index;

struct uci_package {
    struct uci_element e;
    struct uci_list sections;
    struct uci_context *ctx;
    char *path;
    struct uci_package_index *index; /* the store's own: sections by name */
};

struct uci_section {
    struct uci_element e;
    struct uci_list options;
    struct uci_package *package;
    bool anonymous;
    char *type;
};

struct uci_option {
    struct uci_element e;
    struct uci_section *section;
    enum uci_option_type type;
    union {
        struct uci_list list; /* of elements whose name is the value */
        char *string;
    } v;
};

struct uci_ptr {
    enum uci_type target;
    int flags;
    struct uci_package *p;
    struct uci_section *s;
    struct uci_option *o;
    struct uci_element *last;
    const char *package;
    const char *section;
    const char *option;
    const char *value;
};

#define uci_to_package(ptr) ((struct uci_package *)(ptr))
#define uci_to_section(ptr) ((struct uci_section *)(ptr))
#define uci_to_option(ptr) ((struct uci_option *)(ptr))
#define uci_list_to_element(ptr) ((struct uci_element *)(ptr))
#define uci_foreach_element(_list, _ptr)                                     \
    for (_ptr = uci_list_to_element((_list)->next); &_ptr->list != (_list); \
         _ptr = uci_list_to_element(_ptr->list.next))
#define uci_foreach_element_safe(_list, _tmp, _ptr)                                                     \
    for (_ptr = uci_list_to_element((_list)->next), _tmp = uci_list_to_element(_ptr->list.next);      \
         &_ptr->list != (_list); _ptr = _tmp, _tmp = uci_list_to_element(_ptr->list.next))

struct uci_context *uci_alloc_context(void);
void uci_free_context(struct uci_context *ctx);
int uci_set_confdir(struct uci_context *ctx, const char *dir);

/* Loads a package by name (from the configuration folder) or by path (the
 * package is named after the file). A missing file gives UCI_ERR_NOTFOUND,
 * a package already loaded in this context UCI_ERR_DUPLICATE. */
int uci_load(struct uci_context *ctx, const char *name, struct uci_package **package);
int uci_unload(struct uci_context *ctx, struct uci_package *p);
struct uci_package *uci_lookup_package(struct uci_context *ctx, const char *name);
struct uci_section *uci_lookup_section(struct uci_context *ctx, struct uci_package *p, const char *name);
struct uci_option *uci_lookup_option(struct uci_context *ctx, struct uci_section *s, const char *name);
/* The option's text, or null when it is missing or a list. */
const char *uci_lookup_option_string(struct uci_context *ctx, struct uci_section *s, const char *name);

/* Looks up "package[.section[.option]][=value]" (str null: the names
 * already in ptr). The package is loaded when needed. A missing section or
 * option is no error: UCI_LOOKUP_COMPLETE tells whether all was found.
 * Extended lookups also take "@type[index]" for a section. */
int uci_lookup_ptr(struct uci_context *ctx, struct uci_ptr *ptr, const char *str, bool extended);
/* Sets an option, or creates or retypes a named section (no option: the
 * value is the type). An option of a missing section is refused
 * (UCI_ERR_INVAL). An empty value deletes. */
int uci_set(struct uci_context *ctx, struct uci_ptr *ptr);
int uci_delete(struct uci_context *ctx, struct uci_ptr *ptr);
int uci_add_section(struct uci_context *ctx, struct uci_package *p, const char *type, struct uci_section **res);
/* Writes the package (see above). overwrite: write this context's view as
 * it is instead of merging with the file. After a failed merge the
 * context's view and changes of the package are as before; unload and load
 * it again to start over. */
int uci_commit(struct uci_context *ctx, struct uci_package **p, bool overwrite);

/* "prefix: <error text>" on standard error. */
void uci_perror(struct uci_context *ctx, const char *prefix);
const char *uci_strerror(int err);

#ifdef __cplusplus
}

#include <string>

namespace device {
// The package as the store writes it (for tests and the command line).
std::string uci_export_text(const struct uci_package* p);
// Parses package text into a fresh package of ctx named `name` (not kept
// in the context's list); UCI_OK or UCI_ERR_PARSE with ctx->err_line set.
int uci_parse_text(struct uci_context* ctx, const std::string& name, const std::string& text,
                   struct uci_package** out);
void uci_free_package(struct uci_package* p);
}  // namespace device
#endif
