/*
 * Opens one minizip entry per object, stamped by a replaceable clock, passes writes through to it
 * and closes it exactly once. The three constructors check the handle and name, then share Open.
 * Raw entries keep a RawForm, so Close can record the source archive's CRC-32 and size instead of
 * having minizip compute them. mOpen refuses writes after closing and makes repeated closes
 * harmless.
 */
#include "zelcompression/lib/ZipFileSinkEntry.h"

#include "lodestone/Utilities.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <zip.h>

#include <cstring>
#include <stdexcept>

namespace zelcompression {

namespace {

boost::posix_time::ptime LocalSecondClock() { return boost::posix_time::second_clock::local_time(); }

// Shared by every entry: Open reads it, and SetClock is the only thing that changes it.
ZipFileSinkEntry::Clock gClock = &LocalSecondClock;

}  // namespace

// Null falls back to the default, so gClock is never null when Open calls it.
void ZipFileSinkEntry::SetClock(Clock clock) { gClock = clock ? clock : &LocalSecondClock; }

ZipFileSinkEntry::ZipFileSinkEntry(void* zipHandle, const std::wstring& entryName)
    : mpZipHandle(zipHandle), mEntryName(entryName), mOpen(false), mRaw(false), mRawForm() {
    if (!mpZipHandle) throw std::invalid_argument("No zip handle provided. Cannot create entry");
    if (mEntryName.empty()) throw std::invalid_argument("No fileentry name provided. cannot create entry.");
    Open(lodestone::Utilities::convertWideToUtf8String(mEntryName), nullptr);
}

// The wide name serves only GetName; Open gets the caller's bytes unchanged, so names copied from
// other archives are stored exactly.
ZipFileSinkEntry::ZipFileSinkEntry(void* zipHandle, const std::string& rawEntryName)
    : mpZipHandle(zipHandle), mEntryName(lodestone::Utilities::convertUtf8ToWideString(rawEntryName)),
      mOpen(false), mRaw(false), mRawForm() {
    if (!mpZipHandle) throw std::invalid_argument("No zip handle provided. Cannot create entry");
    if (rawEntryName.empty()) throw std::invalid_argument("No fileentry name provided. cannot create entry.");
    Open(rawEntryName, nullptr);
}

// Open gets the address of the member copy mRawForm, not the caller's struct, so Close still has
// the CRC and size after the caller's form is gone.
ZipFileSinkEntry::ZipFileSinkEntry(void* zipHandle, const std::string& rawEntryName, const RawForm& form)
    : mpZipHandle(zipHandle), mEntryName(lodestone::Utilities::convertUtf8ToWideString(rawEntryName)),
      mOpen(false), mRaw(true), mRawForm(form) {
    if (!mpZipHandle) throw std::invalid_argument("No zip handle provided. Cannot create entry");
    if (rawEntryName.empty()) throw std::invalid_argument("No fileentry name provided. cannot create entry.");
    Open(rawEntryName, &mRawForm);
}

void ZipFileSinkEntry::Open(const std::string& utf8Name, const RawForm* raw) {
    // The clock is read once, so the date and the time of day come from the same instant.
    const boost::posix_time::ptime now = gClock();
    const boost::gregorian::date day = now.date();
    const boost::posix_time::time_duration time = now.time_of_day();

    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    info.tmz_date.tm_sec = static_cast<uInt>(time.seconds());
    info.tmz_date.tm_min = static_cast<uInt>(time.minutes());
    info.tmz_date.tm_hour = static_cast<uInt>(time.hours());
    info.tmz_date.tm_mday = static_cast<uInt>(day.day());
    // tm_mon counts from zero while boost counts months from 1, so March (3) becomes 2.
    info.tmz_date.tm_mon = static_cast<uInt>(day.month() - 1);
    info.tmz_date.tm_year = static_cast<uInt>(day.year());
    info.dosDate = 0;  // minizip packs tmz_date itself
    info.internal_fa = 0;
    info.external_fa = 0;

    // Raw mode (the 1 after the level) stores the given bytes without compressing them. -MAX_WBITS
    // selects a headerless deflate stream, and the final 1 asks for zip64 records.
    const int result =
        zipOpenNewFileInZip4_64(mpZipHandle, utf8Name.c_str(), &info, nullptr, 0,  // local extra field
                                nullptr, 0,                                        // central extra field
                                nullptr,                                           // comment
                                raw ? raw->method : Z_DEFLATED, raw ? raw->level : 1,
                                raw ? 1 : 0,                                    // raw: bytes stored as given
                                -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0,  // no encryption
                                0,                                              // version made by
                                0,                                              // flag base
                                1);                                             // zip64
    // mOpen stays false, and the constructor throws, so no close follows.
    if (result != ZIP_OK) throw std::runtime_error("zipOpenNewFileInZip failed. Cannot create entry");
    mOpen = true;
}

ZipFileSinkEntry::~ZipFileSinkEntry() { Close(); }

int ZipFileSinkEntry::WriteToEntry(void* data, unsigned int length) {
    // A closed entry never reaches the handle, which the sink may already be using for a later
    // entry.
    if (!mOpen) return ZIP_PARAMERROR;
    return zipWriteInFileInZip(mpZipHandle, data, length);
}

int ZipFileSinkEntry::Close() {
    if (!mOpen) return ZIP_OK;
    // The flag is cleared before closing, so a failed close is not retried by the destructor.
    mOpen = false;
    // The recorded CRC and size describe the source's data, not a sum taken over the copied bytes.
    if (mRaw) return zipCloseFileInZipRaw64(mpZipHandle, mRawForm.uncompressedSize, mRawForm.crc);
    return zipCloseFileInZip(mpZipHandle);
}

}  // namespace zelcompression
