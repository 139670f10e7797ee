#include "zelcompression/lib/ZipFileSink.h"

#include "zelcompression/lib/Zip64Repair.h"
#include "zelcompression/lib/ZipFileSource.h"

#include "lodestone/File.h"
#include "lodestone/UniqueFd.h"
#include "lodestone/Utilities.h"
#include "zel_log.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace zelcompression {

namespace {

const unsigned int kCopyBufferSize = 4194304;

// The service's log readers know these records by their line numbers.
const int kLineSourceReadFailed = 125;
const int kLineFileWriteFailed = 130;
const int kLineEndOfEntry = 159;
const int kLineZipReadFailed = 163;
const int kLineZipWriteFailed = 168;
const int kLineWalkFailed = 194;

const char kWriteFailed[] = "Writing in zip file failed. Abort creation of zip.";

// One read into `buffer`; 0 at the end or on an error.
unsigned int ReadSome(int fd, char* buffer, unsigned int length) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<unsigned int>(n);
}

// Opens the regular file `relative` ("a/b/c.log") below the folder `rootFd`
// without following a link anywhere on the way; -1 when any step is a link,
// missing or of another kind. Never blocks on a fifo swapped in.
int OpenBeneath(int rootFd, const std::string& relative) {
  std::vector<std::string> parts;
  boost::algorithm::split(parts, relative, boost::algorithm::is_any_of("/"));
  parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
  int folder = rootFd;  // borrowed
  int owned = -1;       // the folder opened on the way, closed when moving on
  int result = -1;
  for (size_t i = 0; i < parts.size() && parts[i] != ".." && parts[i] != "."; ++i) {
    const bool last = i + 1 == parts.size();
    const int fd = ::openat(folder, parts[i].c_str(),
                            O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK : O_DIRECTORY));
    if (owned >= 0) ::close(owned);
    owned = -1;
    if (fd < 0) break;
    if (last) {
      result = fd;
      break;
    }
    folder = owned = fd;
  }
  if (owned >= 0) ::close(owned);
  struct stat st;
  if (result >= 0 && (::fstat(result, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(result);
    result = -1;
  }
  return result;
}

void LogWarning(int line, const char* function, const std::string& text) {
  ZelCore::Log(2, 0, "zelcompression", text.c_str(), __FILE__, line, function, nullptr);
}

// Bytes of a name made safe for a log line.
std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Whether a copied name would land outside the folder it is unpacked into.
bool LeavesExtractionFolder(const std::string& name) {
  if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
  std::vector<std::string> parts;
  boost::algorithm::split(parts, name, boost::algorithm::is_any_of("/\\"));
  return std::find(parts.begin(), parts.end(), "..") != parts.end();
}

boost::shared_ptr<char> MakeCopyBuffer() {
  return boost::shared_ptr<char>(new char[kCopyBufferSize], ArrayDeleter<char>());
}

}  // namespace

bool is_string_empty(const std::wstring& text) { return text.empty(); }

ZipFileSink::ZipFileSink(const std::wstring& archivePath, bool append)
    : mpZipHandle(nullptr), mArchivePath(archivePath), mWriteFailed(false), mFinished(false) {
  if (mArchivePath.empty()) throw std::invalid_argument("No filename provided to write zip to.");
  const bool exists = lodestone::File::exists(mArchivePath);
  const std::string utf8Path = lodestone::Utilities::convertWideToUtf8String(mArchivePath);
  if (append) {
    if (!exists) throw std::runtime_error("Cannot find file to append.");
    mpZipHandle = zipOpen64(utf8Path.c_str(), APPEND_STATUS_ADDINZIP);
  } else {
    if (exists) throw std::runtime_error("Cannot overwrite existing file append.");
    mpZipHandle = zipOpen64(utf8Path.c_str(), APPEND_STATUS_CREATE);
  }
  if (!mpZipHandle) throw std::runtime_error("No valid temp file could be created.");
}

ZipFileSink::~ZipFileSink() {
  if (mFinished) return;
  // May run while an exception unwinds: nothing leaves this destructor.
  try {
    std::string reason;
    if (!CloseArchive(&reason))
      LogWarning(__LINE__, "~ZipFileSink",
                 "closing zip file '" + lodestone::Utilities::convertWideToUtf8String(mArchivePath) +
                     "' failed: " + reason);
  } catch (...) {
  }
}

void ZipFileSink::Finish() {
  if (mFinished) return;
  std::string reason;
  if (!CloseArchive(&reason)) {
    LogWarning(__LINE__, "Finish",
               "closing zip file '" + lodestone::Utilities::convertWideToUtf8String(mArchivePath) +
                   "' failed: " + reason);
    throw std::runtime_error(std::string("Finish: ") + kWriteFailed);
  }
}

bool ZipFileSink::CloseArchive(std::string* reason) {
  mFinished = true;
  bool ok = true;
  if (mWriteFailed) {
    ok = false;
    *reason = "an earlier write failed";
  }
  if (mpCurrentEntry) {
    const int result = mpCurrentEntry->Close();
    mpCurrentEntry.reset();
    if (result != ZIP_OK && ok) {
      ok = false;
      *reason = "closing the last entry failed";
    }
  }
  if (mpZipHandle) {
    const int result = zipClose(mpZipHandle, nullptr);
    mpZipHandle = nullptr;
    if (result != ZIP_OK && ok) {
      ok = false;
      *reason = "writing the central directory failed";
    }
  }
  if (ok) ok = RepairZip64Archive(lodestone::Utilities::convertWideToUtf8String(mArchivePath), reason);
  if (!ok) mWriteFailed = true;
  return ok;
}

void ZipFileSink::CloseCurrentEntry() {
  if (!mpCurrentEntry) return;
  const int result = mpCurrentEntry->Close();
  mpCurrentEntry.reset();
  if (result != ZIP_OK) {
    mWriteFailed = true;
    throw std::runtime_error(std::string("CreateNewEntry: ") + kWriteFailed);
  }
}

boost::shared_ptr<ZipFileSinkEntry> ZipFileSink::CreateNewEntry(const std::wstring& entryName) {
  CloseCurrentEntry();
  mpCurrentEntry = boost::make_shared<ZipFileSinkEntry>(mpZipHandle, entryName);
  return mpCurrentEntry;
}

boost::shared_ptr<ZipFileSinkEntry> ZipFileSink::CreateNewEntryRaw(const std::string& rawEntryName) {
  CloseCurrentEntry();
  mpCurrentEntry = boost::make_shared<ZipFileSinkEntry>(mpZipHandle, rawEntryName);
  return mpCurrentEntry;
}

void ZipFileSink::AddFileToZipFile(const std::wstring& filePath, int depth) {
  AddOneFile(filePath, depth, -1);
}

void ZipFileSink::AddFileToZipFile(const std::wstring& filePath, int depth, bool followLink) {
  if (followLink) {
    AddOneFile(filePath, depth, -1);
    return;
  }
  // Non-blocking, so that a fifo put in the file's place cannot hang the walk.
  lodestone::UniqueFd source(::open(lodestone::Utilities::convertWideToUtf8String(filePath).c_str(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (source.Get() < 0 || ::fstat(source.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw std::invalid_argument("AddFileToZipFile: Cannot add non existing file.");
  AddOneFile(filePath, depth, source.Get());
}

void ZipFileSink::AddOneFile(const std::wstring& filePath, int depth, int sourceFd) {
  lodestone::File file(filePath);
  std::wstring folder = file.folderPath();
  lodestone::Utilities::unifyPath(folder, false);
  std::wstring name = file.name();

  if (sourceFd < 0 && !file.exists())
    throw std::invalid_argument("AddFileToZipFile: Cannot add non existing file.");

  if (depth >= 1) {
    std::vector<std::wstring> folders;
    boost::algorithm::split(folders, folder, boost::algorithm::is_any_of(L"/"));
    folders.erase(std::remove_if(folders.begin(), folders.end(), is_string_empty), folders.end());
    if (static_cast<size_t>(depth) > folders.size())
      throw std::runtime_error("AddFileToZipFile: Cannot create required directory structure.");
    for (int i = 0; i < depth; ++i) name = folders[folders.size() - 1 - i] + L"/" + name;
  }

  CreateNewEntry(name);
  boost::shared_ptr<char> buffer = MakeCopyBuffer();

  uint64_t size = 0;
  if (sourceFd >= 0) {
    struct stat st;
    if (::fstat(sourceFd, &st) == 0) size = static_cast<uint64_t>(st.st_size);
  } else if (file.open(1)) {
    size = file.size();
  } else {
    // The entry stays, empty; the collection goes on without this file.
    LogWarning(__LINE__, "AddFileToZipFile",
               "cannot open source file '" + lodestone::Utilities::convertWideToUtf8String(filePath) +
                   "', its entry stays empty.");
    return;
  }
  uint64_t copied = 0;
  while (copied < size) {
    const unsigned int read = sourceFd >= 0 ? ReadSome(sourceFd, buffer.get(), kCopyBufferSize)
                                            : file.readRaw(buffer.get(), kCopyBufferSize);
    if (read == 0) {
      LogWarning(kLineSourceReadFailed, "AddFileToZipFile", "read from source file failed.");
      throw std::runtime_error("AddFileToZipFile: Reading from source file failed.");
    }
    if (mpCurrentEntry->WriteToEntry(buffer.get(), read) != ZIP_OK) {
      mWriteFailed = true;
      LogWarning(kLineFileWriteFailed, "AddFileToZipFile", "write to zip file failed.");
      throw std::runtime_error(std::string("AddFileToZipFile: ") + kWriteFailed);
    }
    copied += read;
  }
}

void ZipFileSink::AddDirectoryToZipFile(const std::wstring& dirPath, int depth,
                                        bool followFileLinks) {
  namespace fs = boost::filesystem;
  try {
    // Native bytes, as everywhere else in the service: no locale involved.
    const fs::path root(lodestone::Utilities::convertWideToUtf8String(dirPath));
    if (!fs::is_directory(fs::status(root)))
      throw std::invalid_argument("AddDirectoryToZipFile: Cannot add non existing dir.");
    // Without following links, files are opened from a descriptor of the
    // root one folder at a time, none of them a link: a folder or file
    // swapped for a link while the walk runs leads nowhere outside the tree.
    lodestone::UniqueFd rootFd(followFileLinks ? -1
                                               : ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!followFileLinks && rootFd.Get() < 0)
      throw std::invalid_argument("AddDirectoryToZipFile: Cannot add non existing dir.");

    for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
      const std::string& native = it->path().native();
      const std::wstring wide = lodestone::Utilities::convertUtf8ToWideString(native);
      if (lodestone::Utilities::convertWideToUtf8String(wide) != native) {
        // Such a name cannot be opened again from its wide form; skip it (and
        // a folder's whole contents) but go on with the rest of the tree.
        boost::system::error_code ec;
        const bool isFolder = fs::is_directory(it->symlink_status(ec));
        if (isFolder) it.disable_recursion_pending();
        LogWarning(__LINE__, "AddDirectoryToZipFile",
                   std::string("skipped ") + (isFolder ? "folder" : "file") +
                       " whose name is not valid UTF-8: '" + Printable(native) + "'");
        continue;
      }
      // A broken or looping link is no regular file: it adds nothing.
      boost::system::error_code ec;
      if (!followFileLinks) {
        if (!fs::is_regular_file(it->symlink_status(ec))) continue;
        std::string relative = native.substr(root.native().size());
        while (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
        lodestone::UniqueFd source(OpenBeneath(rootFd.Get(), relative));
        if (source.Get() < 0) {
          LogWarning(__LINE__, "AddDirectoryToZipFile",
                     "skipped file that is no longer a file of the tree: '" + Printable(native) + "'");
          continue;
        }
        AddOneFile(wide, depth + it.depth(), source.Get());
        continue;
      }
      if (fs::is_regular_file(it->status(ec))) AddFileToZipFile(wide, depth + it.depth());
    }
  } catch (const fs::filesystem_error& e) {
    LogWarning(kLineWalkFailed, "AddDirectoryToZipFile", e.what());
  }
}

void ZipFileSink::AddCompressedFileToZipFile(const std::wstring& zipPath) {
  if (!lodestone::File::exists(zipPath))
    throw std::invalid_argument("AddCompressedFileToZipFile: Cannot add non existing zip file.");

  ZipFileSource source(zipPath);
  for (boost::shared_ptr<ZipFileSourceEntry> entry = source.GetFirstEntry(); !entry->mEndOfList;
       entry = source.GetNextEntry()) {
    if (LeavesExtractionFolder(entry->mRawFileName))
      LogWarning(__LINE__, "AddCompressedFileToZipFile",
                 "copied entry name leaves the folder it is unpacked into: '" +
                     Printable(entry->mRawFileName) + "'");
    CreateNewEntryRaw(entry->mRawFileName);
    boost::shared_ptr<char> buffer = MakeCopyBuffer();

    const uint64_t size = entry->GetUnCompressedSize();
    uint64_t copied = 0;
    while (copied < size) {
      const int read = entry->ReadFromEntry(buffer.get(), kCopyBufferSize);
      if (read == 0) {
        LogWarning(kLineEndOfEntry, "AddCompressedFileToZipFile",
                   "try to read after reaching end of file");
        throw std::runtime_error(
            "AddCompressedFileToZipFile: Try to read after reaching end of file.");
      }
      if (read < 0) {
        LogWarning(kLineZipReadFailed, "AddCompressedFileToZipFile",
                   "read from source zip file failed.");
        throw std::runtime_error("AddCompressedFileToZipFile: Reading from compressed file failed.");
      }
      if (mpCurrentEntry->WriteToEntry(buffer.get(), static_cast<unsigned int>(read)) != ZIP_OK) {
        mWriteFailed = true;
        LogWarning(kLineZipWriteFailed, "AddCompressedFileToZipFile", "write to zip file failed.");
        throw std::runtime_error(
            "AddCompressedFileToZipFile: Writing in zip file failed. Abort creation of log zip.");
      }
      copied += static_cast<uint64_t>(read);
    }
    // Only closing checks the CRC-32: damaged data must not get a fresh one.
    if (entry->CloseEntry() != UNZ_OK) {
      LogWarning(kLineZipReadFailed, "AddCompressedFileToZipFile",
                 "read from source zip file failed.");
      throw std::runtime_error("AddCompressedFileToZipFile: Reading from compressed file failed.");
    }
  }
}

}  // namespace zelcompression
