#ifndef SOAPPLUGINS_LOGGING_ZELCORE_H
#define SOAPPLUGINS_LOGGING_ZELCORE_H

/* SOAP traffic logging: every block a context sends or receives goes to
 * ZelCore::Log (level 5) as single-line chunks of at most 3499 characters with
 * white space folded. HTTP GET exchanges are left out.
 *
 * Register with soap_register_plugin(soap, logging). Contexts copied from a
 * registered one share its data block; only the original frees it, so copies
 * must not outlive the original. */

#include <stddef.h>

#include "stdsoap2.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Plugin id; soap_lookup_plugin(soap, logging_id) finds the data block. */
extern const char logging_id[];

/* Register function. Always returns SOAP_OK; when the data block cannot be
 * allocated the context's hooks are left alone and nothing is logged. */
int logging(struct soap* soap, struct soap_plugin* plugin, void* arg);

/* The hooks the plugin installs. */
size_t logging_recv(struct soap* soap, char* buf, size_t len);
int logging_send(struct soap* soap, const char* buf, size_t len);

/* Writes one chunk of in[0..inlen) into out (at most outsize - 1 bytes plus a
 * terminating zero): leading white space dropped, each run of white space
 * folded to one blank. *outlen is the bytes written plus one, or 0 when nothing
 * was written. Returns where the next chunk starts, or null when there is
 * nothing more (inlen below 2, null buffers, or outsize 0). */
const char* logging_simplify(char* out, size_t* outlen, size_t outsize, const char* in, int inlen);

#ifdef __cplusplus
}
#endif

#endif
