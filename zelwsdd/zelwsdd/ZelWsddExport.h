#ifndef ZELWSDD_EXPORT_H
#define ZELWSDD_EXPORT_H

// libbeacon is built with hidden visibility; only what carries this mark is
// part of its interface.
#define ZELWSDD_EXPORT __attribute__((visibility("default")))

#endif
