// The C interface of the agent-core client library: opaque handles,
// NUL-terminated texts, caller-owned buffers, plain callbacks, and error
// objects in place of exceptions. Every function that returns a
// zolk_error_t* returns null on success and otherwise a new error object
// that the caller releases with zolk_error_free.
//
// Pointer arguments are checked first: a null one gives code 1. Then an
// empty handle gives code 6. Neither is logged.
#pragma once

#include <cstdint>

#include "agentcore/auth_token.h"
#include "agentcore/client.h"
#include "agentcore/zolk_error.h"
#include "agentcore/zolk_records.h"

extern "C" {

// A handle holds one client (the local agent core's, or the direct one when
// ZOLK_SERVERLESS asks for it) or, when empty, none.
struct zolk_client_t;
struct zolk_key_pair_t;

typedef void (*zolk_header_callback_t)(const char* name, const char* value, void* user);
typedef void (*zolk_body_callback_t)(const void* data, uint32_t length, void* user);

// False for null; otherwise releases the texts and the object.
bool zolk_error_free(zolk_error_t* error);

// Copies of method, path and the body (an empty body when bodyLength is 0;
// a null body with a non-zero length is refused with code 1).
zolk_error_t* zolk_request_new(const char* method, const char* path, const void* body, uint32_t bodyLength,
                               zolk_request_t** result);
// Appends the line name + ": " + value; nothing is merged or checked.
zolk_error_t* zolk_request_add_header(zolk_request_t* request, const char* name, const char* value);
// Replaces the progress callback (null = none) and its user word.
zolk_error_t* zolk_request_set_progress_callback(zolk_request_t* request, zolk_progress_callback_t callback,
                                                 void* user);
zolk_error_t* zolk_request_free(zolk_request_t* request);

zolk_error_t* zolk_response_get_status(const zolk_response_t* response, int* status);
// Once per stored line of the form "Name: value", in order; see
// ZirnelClient::ForEachResponseHeader for the lines that are skipped.
zolk_error_t* zolk_response_for_each_header(const zolk_response_t* response, zolk_header_callback_t callback,
                                            void* user);
// Exactly once, with the whole body (also when it is empty).
zolk_error_t* zolk_response_read_body(const zolk_response_t* response, zolk_body_callback_t callback, void* user);
zolk_error_t* zolk_response_free(zolk_response_t* response);

zolk_error_t* zolk_key_pair_free(zolk_key_pair_t* keyPair);

// Replaces the library-wide unit name with a copy of `name`.
zolk_error_t* zolk_set_unit_name(const char* name);

// Releases the three texts and the record; null does nothing.
void zolk_proxy_settings_free(zolk_proxy_settings_t* settings);

// A new handle connected by single sign-on, or with the key pair (null: the
// agent core's shared key pair); *result is set only on success.
zolk_error_t* zolk_client_connect_by_sso(zolk_client_t** result);
zolk_error_t* zolk_client_connect_by_key_pair(zolk_key_pair_t* keyPair, zolk_client_t** result);
// Destroys the held client, if any, and the handle.
zolk_error_t* zolk_client_free(zolk_client_t* client);
zolk_error_t* zolk_client_set_request_options(zolk_client_t* client, uint32_t timeBudgetMs,
                                              ZirnelClient::ShouldRetryCallback shouldRetry, void* userData);

// One per client operation. A buffer triple (buffer, size, needed) gets the
// text as CopyToCallerBuffer describes: *needed = length + 1 always, code 11
// when `size` is smaller.
zolk_error_t* zolk_client_get_access_token(zolk_client_t* client, const char* scope, char* buffer, uint32_t size,
                                           uint32_t* needed);
zolk_error_t* zolk_client_get_access_global_token(zolk_client_t* client, const char* scope, char* buffer,
                                                  uint32_t size, uint32_t* needed);
zolk_error_t* zolk_client_get_client_id(zolk_client_t* client, char* buffer, uint32_t size, uint32_t* needed);
zolk_error_t* zolk_client_get_client_secret(zolk_client_t* client, char* buffer, uint32_t size, uint32_t* needed);
zolk_error_t* zolk_client_verify_auth_token(zolk_client_t* client, const char* token, uint32_t length,
                                            zolk_scope_callback_t callback, void* user);
zolk_error_t* zolk_client_get_address(zolk_client_t* client, char* buffer, uint32_t size, uint32_t* needed);
zolk_error_t* zolk_client_get_id(zolk_client_t* client, char* buffer, uint32_t size, uint32_t* needed);
zolk_error_t* zolk_client_register_by_password(zolk_client_t* client, const char* login, const char* password,
                                               const zolk_registration_params_t* params);
zolk_error_t* zolk_client_register_by_token(zolk_client_t* client, const char* token,
                                            const zolk_registration_params_t* params);
zolk_error_t* zolk_client_register_by_refresh_token(zolk_client_t* client, const char* refreshToken,
                                                    const char* clientId, const char* userId,
                                                    const char* serverUrl, const zolk_registration_params_t* params);
zolk_error_t* zolk_client_refresh_registration(zolk_client_t* client);
zolk_error_t* zolk_client_is_registered(zolk_client_t* client, bool* result);
// *result = 1 for an on-premises registration, 0 for a cloud one.
zolk_error_t* zolk_client_is_on_premises_registration(zolk_client_t* client, int* result);
zolk_error_t* zolk_client_get_registration_server(zolk_client_t* client, char* buffer, uint32_t size,
                                                  uint32_t* needed);
zolk_error_t* zolk_client_get_registration_tenant_id(zolk_client_t* client, char* buffer, uint32_t size,
                                                     uint32_t* needed);
zolk_error_t* zolk_client_get_registration_tenant_uuid(zolk_client_t* client, char* buffer, uint32_t size,
                                                       uint32_t* needed);
zolk_error_t* zolk_client_get_zmq_address(zolk_client_t* client, char* buffer, uint32_t size, uint32_t* needed);
zolk_error_t* zolk_client_get_zmq_public_key(zolk_client_t* client, char* buffer, uint32_t size, uint32_t* needed);
zolk_error_t* zolk_client_unregister_by_password(zolk_client_t* client, const char* login, const char* password,
                                                 bool force);
zolk_error_t* zolk_client_unregister_by_token(zolk_client_t* client, const char* token, bool force);
// With strict status checking; *response is the caller's to free.
zolk_error_t* zolk_client_perform_request(zolk_client_t* client, zolk_request_t* request,
                                          zolk_response_t** response);
zolk_error_t* zolk_client_get_http_proxy_settings(zolk_client_t* client, zolk_proxy_settings_t** result);
zolk_error_t* zolk_client_set_http_proxy_settings(zolk_client_t* client, const zolk_proxy_settings_t* settings);

}  // extern "C"

namespace ZirnelClient {

// Whether ZOLK_SERVERLESS, read now as a decimal number the way C atoi
// reads it (leading blanks and sign, then the leading digits; anything else
// is 0), is non-zero: new handles then hold the direct client. Unset, empty,
// "0", "00" and texts without leading digits keep the local client.
bool IsServerlessRequested();

// A new handle around `client` (owned from now on; null makes an empty
// handle), and the client a handle holds; for tests of the frame.
zolk_client_t* MakeClientHandle(Client* client);
Client* HeldClient(const zolk_client_t* handle);

}  // namespace ZirnelClient
