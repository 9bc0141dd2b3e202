#pragma once
/* Calling an object's method in the same process, without a broker or a
 * socket: for tests of method logic. */

#include "device/platform/ubus.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs obj's method with the message made from json (null: none). Returns
 * the method's status (UBUS_STATUS_METHOD_NOT_FOUND, _PARSE_ERROR as the
 * bus would); *reply gets every ubus_send_reply as one JSON line each
 * (malloc'd; free it). */
int bus_test_call(struct ubus_object *obj, const char *method, const char *json, char **reply);

#ifdef __cplusplus
}
#endif
