// libgsoap++.so refers to a global `namespaces` table but leaves it to the
// program. Every context of this process sets its own table explicitly
// (soap_set_namespaces or the generated service class), so the fallback is
// empty on purpose.
#include "stdsoap2.h"

SOAP_NMAC struct Namespace namespaces[] = {{NULL, NULL, NULL, NULL}};
