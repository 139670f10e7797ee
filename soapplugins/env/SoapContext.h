#ifndef SOAPPLUGINS_ENV_SOAPCONTEXT_H
#define SOAPPLUGINS_ENV_SOAPCONTEXT_H

// The one owner of a gSOAP context made by soap_new, soap_new1 or soap_copy,
// for the program and libbeacon alike. Include as "soapplugins/env/SoapContext.h".

#include <memory>

#include "stdsoap2.h"

namespace zelsoap {

// Frees a context: soap_destroy (the C++ objects it made), soap_end (its
// temporary memory), soap_free (its plugins' data, its sockets and the context
// itself), in this order; the objects may still point into that memory. A
// null context is left alone.
inline void FreeContext(struct soap* ctx) {
    if (ctx == nullptr) return;
    soap_destroy(ctx);
    soap_end(ctx);
    soap_free(ctx);
}

struct ContextDeleter {
    void operator()(struct soap* ctx) const { FreeContext(ctx); }
};

// Owns one context; release() hands it to code that frees it with
// FreeContext later.
using ContextPtr = std::unique_ptr<struct soap, ContextDeleter>;

}  // namespace zelsoap

#endif
