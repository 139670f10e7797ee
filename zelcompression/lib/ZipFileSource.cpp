#include "zelcompression/lib/ZipFileSource.h"

#include "zelcompression/lib/ZipFormat.h"

#include "lodestone/File.h"
#include "lodestone/Utilities.h"

#include <boost/make_shared.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace zelcompression {

namespace {

// minizip 1.1 refuses an archive whose end record counts no entries; such an
// archive is valid and simply empty.
bool IsEmptyArchive(const std::string& utf8Path) {
  const int fd = ::open(utf8Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  zipformat::EndRecords end;
  std::string reason;
  const bool empty = ::fstat(fd, &st) == 0 &&
                     zipformat::ReadEndRecords(fd, static_cast<uint64_t>(st.st_size), &end, &reason) &&
                     end.entries == 0 && end.centralSize == 0;
  ::close(fd);
  return empty;
}

}  // namespace

ZipFileSourceEntry::ZipFileSourceEntry(EndOfList)
    : mEndOfList(true), mpZipHandle(nullptr), mOpen(false) {
  std::memset(&mFileInfo, 0, sizeof mFileInfo);
}

ZipFileSourceEntry::ZipFileSourceEntry(void* zipHandle, bool first)
    : mEndOfList(false), mpZipHandle(zipHandle), mOpen(false) {
  std::memset(&mFileInfo, 0, sizeof mFileInfo);
  if (!mpZipHandle) throw std::invalid_argument("No zip handle provided. Cannot create entry");

  int result = first ? unzGoToFirstFile(mpZipHandle) : unzGoToNextFile(mpZipHandle);
  if (result == UNZ_END_OF_LIST_OF_FILE) {
    mEndOfList = true;
    return;
  }
  if (result != UNZ_OK)
    throw std::runtime_error("Cannot get zip entry despite not being at the end of file");

  // Ask for the name's length first, so that no name is cut or overruns.
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(mpZipHandle, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    throw std::runtime_error("Cannot get zip entry file info");
  std::vector<char> name(info.size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(mpZipHandle, &mFileInfo, name.data(), name.size(), nullptr, 0,
                              nullptr, 0) != UNZ_OK)
    throw std::runtime_error("Cannot get zip entry file info");
  mRawFileName.assign(name.data(), ::strnlen(name.data(), mFileInfo.size_filename));
  mFileName = lodestone::Utilities::convertUtf8ToWideString(mRawFileName);

  if (mRawFileName.empty()) throw std::runtime_error("Cannot open zip entry");
  // minizip 1.1 would hand out raw bytes of other methods and garbage for
  // encrypted entries; on 64-bit hosts it also ignores the zip64 sizes of
  // entries of 4 GiB and more, which then show as 0xFFFFFFFF.
  if ((mFileInfo.flag & zipformat::kFlagEncrypted) ||
      (mFileInfo.compression_method != 0 && mFileInfo.compression_method != Z_DEFLATED) ||
      mFileInfo.compressed_size == zipformat::kMax32 ||
      mFileInfo.uncompressed_size == zipformat::kMax32)
    throw std::runtime_error("Cannot open zip entry");
  if (unzOpenCurrentFilePassword(mpZipHandle, nullptr) != UNZ_OK)
    throw std::runtime_error("Cannot open zip entry");
  mOpen = true;
}

int ZipFileSourceEntry::ReadFromEntry(void* buffer, unsigned int length) {
  if (!mOpen) return mEndOfList ? 0 : UNZ_PARAMERROR;
  return unzReadCurrentFile(mpZipHandle, buffer, length);
}

int ZipFileSourceEntry::CloseEntry() {
  if (!mOpen) return UNZ_OK;
  mOpen = false;
  return unzCloseCurrentFile(mpZipHandle);
}

ZipFileSource::ZipFileSource(const std::wstring& path) : mpZipHandle(nullptr), mPath(path) {
  std::memset(&mGlobalInfo, 0, sizeof mGlobalInfo);
  if (!lodestone::File::exists(mPath)) throw std::invalid_argument("cannot find file.");
  const std::string utf8Path = lodestone::Utilities::convertWideToUtf8String(mPath);
  mpZipHandle = unzOpen64(utf8Path.c_str());
  if (!mpZipHandle) {
    if (IsEmptyArchive(utf8Path)) return;
    throw std::invalid_argument("cannot open file.");
  }
  if (unzGetGlobalInfo64(mpZipHandle, &mGlobalInfo) != UNZ_OK) {
    unzClose(mpZipHandle);
    mpZipHandle = nullptr;
    throw std::runtime_error("Cannot get global file info");
  }
}

ZipFileSource::~ZipFileSource() {
  if (mpCurrentEntry) mpCurrentEntry->mOpen = false;
  mpCurrentEntry.reset();
  if (mpZipHandle) unzClose(mpZipHandle);
}

boost::shared_ptr<ZipFileSourceEntry> ZipFileSource::MoveTo(bool first) {
  // Moving on closes minizip's open entry: the old object must not read.
  if (mpCurrentEntry) mpCurrentEntry->mOpen = false;
  mpCurrentEntry.reset();
  boost::shared_ptr<ZipFileSourceEntry> entry =
      mpZipHandle ? boost::make_shared<ZipFileSourceEntry>(mpZipHandle, first)
                  : boost::make_shared<ZipFileSourceEntry>(ZipFileSourceEntry::EndOfList());
  mpCurrentEntry = entry;
  return entry;
}

boost::shared_ptr<ZipFileSourceEntry> ZipFileSource::GetFirstEntry() { return MoveTo(true); }

boost::shared_ptr<ZipFileSourceEntry> ZipFileSource::GetNextEntry() {
  if (!mpCurrentEntry)
    throw std::runtime_error("Hurt iterator convention...never call GetNext() before GetFirst().");
  return MoveTo(false);
}

}  // namespace zelcompression
