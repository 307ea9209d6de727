/* The one entry point of the Safari web-extension handler library, for the extension host. */
#ifndef ORVEX_SAFARI_EXTENSION_H
#define ORVEX_SAFARI_EXTENSION_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Receives the items a request was completed with: UTF-8 JSON text of `length` bytes (not
 * terminated), valid only during the call, and the `context` given to the request. */
typedef void (*orvex_safari_completion)(void* context, const char* items, size_t length);

/* Handles one request from Safari and completes it before returning by calling `complete` exactly
 * once. `items` (UTF-8 JSON, `length` bytes) is the array of the request's input items; the first
 * one's "userInfo" object carries the extension's message under "message". Text that is not a
 * JSON array counts as a request without items. The completion receives an array of one item
 * whose "userInfo" holds the reply under "message". */
void orvex_safari_begin_request(const char* items, size_t length, orvex_safari_completion complete,
                                void* context);

#ifdef __cplusplus
}
#endif

#endif
