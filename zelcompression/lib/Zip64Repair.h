#ifndef ZELCOMPRESSION_ZIP64_REPAIR_H
#define ZELCOMPRESSION_ZIP64_REPAIR_H

#include <string>

namespace zelcompression {

// Completes, in place, a zip64 archive that minizip 1.1 has just closed, so
// that every common reader takes it without a warning:
//  - the zip64 extra field of each local header gets the entry's real sizes
//    (minizip leaves them 0 below 4 GiB, which 7-Zip reports as a header error);
//  - with more than 65535 entries and no zip64 end record, the zip64 end
//    record and its locator are inserted before the end record, whose counts
//    become 0xFFFF (minizip 1.1 writes neither, and the count wraps).
// Entry data and the central directory stay byte for byte as they are.
// Returns false, with a reason, when the file cannot be read or written
// (a full disk included) or its layout is not understood.
bool RepairZip64Archive(const std::string& utf8Path, std::string* reason);

}  // namespace zelcompression

#endif
