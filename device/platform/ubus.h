#pragma once
/* The message bus client: objects with methods, calls, subscriptions,
 * notifications and events, over the broker's socket (default: the device
 * root's "/var/run/ubus/ubus.sock"). A context belongs to the thread that
 * runs the event loop; calling it from any other thread stops the program.
 * A synchronous call handles only its own replies: calls and events that
 * arrive meanwhile wait until it returns. */

#include <stdbool.h>
#include <stdint.h>

#include "device/platform/blob.h"
#include "device/platform/uloop.h"

#ifdef __cplusplus
extern "C" {
#endif

enum ubus_msg_status {
    UBUS_STATUS_OK = 0,
    UBUS_STATUS_INVALID_COMMAND = 1,
    UBUS_STATUS_INVALID_ARGUMENT = 2,
    UBUS_STATUS_METHOD_NOT_FOUND = 3,
    UBUS_STATUS_NOT_FOUND = 4,
    UBUS_STATUS_NO_DATA = 5,
    UBUS_STATUS_PERMISSION_DENIED = 6,
    UBUS_STATUS_TIMEOUT = 7,
    UBUS_STATUS_NOT_SUPPORTED = 8,
    UBUS_STATUS_UNKNOWN_ERROR = 9,
    UBUS_STATUS_CONNECTION_FAILED = 10,
    UBUS_STATUS_NO_MEMORY = 11,
    UBUS_STATUS_PARSE_ERROR = 12,
    UBUS_STATUS_SYSTEM_ERROR = 13,
    __UBUS_STATUS_LAST = 14,
};

#define UBUS_DEFAULT_SOCKET "/var/run/ubus/ubus.sock"

struct ubus_context;
struct ubus_object;
struct ubus_request;
struct ubus_request_data;
struct ubus_subscriber;
struct ubus_event_handler;

typedef int (*ubus_handler_t)(struct ubus_context *ctx, struct ubus_object *obj, struct ubus_request_data *req,
                              const char *method, struct blob_attr *msg);
typedef void (*ubus_data_handler_t)(struct ubus_request *req, int type, struct blob_attr *msg);
typedef void (*ubus_complete_handler_t)(struct ubus_request *req, int ret);
typedef void (*ubus_event_handler_t)(struct ubus_context *ctx, struct ubus_event_handler *ev, const char *type,
                                     struct blob_attr *msg);
typedef void (*ubus_remove_handler_t)(struct ubus_context *ctx, struct ubus_subscriber *obj, uint32_t id);

struct ubus_method {
    const char *name;
    ubus_handler_t handler;
    const struct blobmsg_policy *policy;
    int n_policy;
};

struct ubus_object_type {
    const char *name;
    uint32_t id;
    const struct ubus_method *methods;
    int n_methods;
};

struct ubus_object {
    const char *name;
    uint32_t id;
    const char *path;
    struct ubus_object_type *type;
    const struct ubus_method *methods;
    int n_methods;
    bool has_subscribers;
};

struct ubus_subscriber {
    struct ubus_object obj;
    ubus_handler_t cb;
    ubus_remove_handler_t remove_cb;
};

struct ubus_event_handler {
    struct ubus_object obj;
    ubus_event_handler_t cb;
};

struct ubus_request_data {
    uint32_t object;
    uint32_t peer;
    uint32_t seq;
    bool replied;
};

struct ubus_request {
    ubus_data_handler_t data_cb;
    ubus_complete_handler_t complete_cb;
    void *priv;
    int status_code;
    bool complete;
    uint32_t seq;
    uint32_t peer;
    struct ubus_context *ctx;
};

struct ubus_context {
    struct uloop_fd sock;
    uint32_t local_id;
    void (*connection_lost)(struct ubus_context *ctx);
    void *internal;
};

struct ubus_object_data {
    uint32_t id;
    uint32_t type_id;
    const char *path;
    struct blob_attr *signature;
};
typedef void (*ubus_lookup_handler_t)(struct ubus_context *ctx, struct ubus_object_data *obj, void *priv);

#define UBUS_ARRAY_SIZE(x) ((int)(sizeof(x) / sizeof((x)[0])))
#define UBUS_METHOD(_name, _handler, _policy) \
    { .name = _name, .handler = _handler, .policy = _policy, .n_policy = UBUS_ARRAY_SIZE(_policy) }
#define UBUS_METHOD_NOARG(_name, _handler) { .name = _name, .handler = _handler, .policy = 0, .n_policy = 0 }
#define UBUS_OBJECT_TYPE(_name, _methods) \
    { .name = _name, .id = 0, .methods = _methods, .n_methods = UBUS_ARRAY_SIZE(_methods) }

/* path null: the default socket under the device root. */
struct ubus_context *ubus_connect(const char *path);
void ubus_free(struct ubus_context *ctx);
/* Lets the event loop serve the connection. */
void ubus_add_uloop(struct ubus_context *ctx);
const char *ubus_strerror(int error);

int ubus_add_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_remove_object(struct ubus_context *ctx, struct ubus_object *obj);
int ubus_lookup_id(struct ubus_context *ctx, const char *path, uint32_t *id);
/* path null: every object. */
int ubus_lookup(struct ubus_context *ctx, const char *path, ubus_lookup_handler_t cb, void *priv);

/* timeout in milliseconds, 0 = none. Returns the called method's status. */
int ubus_invoke(struct ubus_context *ctx, uint32_t obj, const char *method, struct blob_attr *msg,
                ubus_data_handler_t cb, void *priv, int timeout);
/* Sends the call; replies reach req->data_cb and req->complete_cb from the loop. */
int ubus_invoke_async(struct ubus_context *ctx, uint32_t obj, const char *method, struct blob_attr *msg,
                      struct ubus_request *req);
void ubus_complete_request_async(struct ubus_context *ctx, struct ubus_request *req);
/* Waits for an asynchronous call's end (timeout as ubus_invoke). */
int ubus_complete_request(struct ubus_context *ctx, struct ubus_request *req, int timeout);
void ubus_abort_request(struct ubus_context *ctx, struct ubus_request *req);
int ubus_send_reply(struct ubus_context *ctx, struct ubus_request_data *req, struct blob_attr *msg);

int ubus_register_subscriber(struct ubus_context *ctx, struct ubus_subscriber *obj);
int ubus_subscribe(struct ubus_context *ctx, struct ubus_subscriber *obj, uint32_t id);
int ubus_unsubscribe(struct ubus_context *ctx, struct ubus_subscriber *obj, uint32_t id);
/* Sends a notification to the object's subscribers; 0 also when it has none. */
int ubus_notify(struct ubus_context *ctx, struct ubus_object *obj, const char *type, struct blob_attr *msg,
                int timeout);

/* pattern: an event name, or a prefix ending in "*". */
int ubus_register_event_handler(struct ubus_context *ctx, struct ubus_event_handler *ev, const char *pattern);
int ubus_send_event(struct ubus_context *ctx, const char *id, struct blob_attr *data);

/* Handles whatever has arrived (for programs without an event loop). */
void ubus_handle_event(struct ubus_context *ctx);

#ifdef __cplusplus
}
#endif
