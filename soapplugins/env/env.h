// clang-format off: the code generator reads this file, in its own syntax.
// The one global gSOAP module of the process: the SOAP Header (WS-Addressing
// fields plus WS-Discovery's AppSequence), the Fault, and the WS-Addressing and
// WS-Discovery types. See README.md before adding anything here.
#import "wsdd.h"
