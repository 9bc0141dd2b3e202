#pragma once
/* Named properties ("persist.hl.imei", "sys.baseband", "ro.boot.x") kept
 * in the configuration store, in the packages "properties" and "persist".
 * Every call opens and frees its own store context; concurrent writers are
 * kept apart by the store's commit. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The size-less property_get copies at most this many bytes, NUL included. */
#define PROPERTY_VALUE_MAX 92
/* The longest configuration path a key may make; longer keys are refused
 * (so two long keys can never meet in one entry). */
#define PROPERTY_PATH_MAX 128

/* Copies the value (or the default) into value; returns its length. The
 * buffer must hold PROPERTY_VALUE_MAX bytes. */
int property_get(const char *key, char *value, const char *default_value);
/* The same with the buffer's size. */
int property_get_n(const char *key, char *value, size_t size, const char *default_value);
int property_set(const char *key, const char *value);
int property_del(const char *key);
/* Calls fn(name, value, NULL) for every property in store order; the
 * second argument is not used. */
int property_list(void (*fn)(const char *key, const char *value, void *cookie), void *cookie);

/* The store path of a key for a package; a new text the caller frees, or
 * null (also for a path over PROPERTY_PATH_MAX characters). */
char *transform_prop_name(const char *key, const char *package);

/* The property program: lists every property, or prints one. */
int keyshelf_main(int argc, char **argv);

#ifdef __cplusplus
}
#endif
