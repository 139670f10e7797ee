#ifndef ZELCOMPRESSION_ZIP_FILE_SINK_H
#define ZELCOMPRESSION_ZIP_FILE_SINK_H

#include "zelcompression/lib/ZipFileSinkEntry.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace zelcompression {

// Frees an array made with new[]; the deleter of the copy buffers.
template <typename T>
struct ArrayDeleter {
  void operator()(T* p) const { delete[] p; }
};

// True when `text` is empty: the predicate that drops empty folder names.
bool is_string_empty(const std::wstring& text);

// Writes one zip64 archive: whole files, folder trees and the entries of other
// zip archives, each deflated (level 1) into an entry of its own. One thread.
//
// The archive is complete once Finish() has returned; Finish() throws when
// anything could not be written (a full disk), so a broken archive is never
// taken for a good one. The destructor finishes a sink that was not finished,
// quietly: it logs a failure instead of throwing. No operation deletes the
// archive file; the caller decides what becomes of a failed one.
class ZipFileSink {
 public:
  // Opens `archivePath` for writing. With `append` the file must exist (an
  // empty file counts as an empty archive) and new entries go behind the
  // existing ones; without it the file must not exist.
  ZipFileSink(const std::wstring& archivePath, bool append);
  ~ZipFileSink();

  ZipFileSink(const ZipFileSink&) = delete;
  ZipFileSink& operator=(const ZipFileSink&) = delete;

  // Closes the current entry and opens the next one under `entryName`. A
  // caller that keeps the returned pointer finds it closed after the next
  // CreateNewEntry or Finish. Throws std::runtime_error "CreateNewEntry:
  // Writing in zip file failed. Abort creation of zip." when the previous
  // entry cannot be completed.
  boost::shared_ptr<ZipFileSinkEntry> CreateNewEntry(const std::wstring& entryName);

  // Adds one file. `depth` folders above it become the front of the entry
  // name (below 1: the bare file name).
  void AddFileToZipFile(const std::wstring& filePath, int depth);
  // The same; without `followLink` a path that is a symbolic link (or no
  // regular file) when it is opened throws std::invalid_argument and adds
  // nothing.
  void AddFileToZipFile(const std::wstring& filePath, int depth, bool followLink);

  // Adds every regular file under `dirPath` (links to files followed, links
  // to folders not), each with `depth` plus its level below `dirPath`. Names
  // that cannot be decoded as UTF-8 are skipped and logged. With
  // `followFileLinks` false, links to files add nothing either, so a tree
  // others can write to cannot pull in files from outside it.
  void AddDirectoryToZipFile(const std::wstring& dirPath, int depth, bool followFileLinks = true);

  // Copies every entry of the zip archive `zipPath`, inflated and deflated
  // afresh, under the same name bytes. Damaged source data throws.
  void AddCompressedFileToZipFile(const std::wstring& zipPath);

  // Closes the current entry and the archive and completes its zip64
  // records. Throws std::runtime_error "Finish: Writing in zip file failed.
  // Abort creation of zip." when any of the archive could not be written.
  // A second call does nothing.
  void Finish();

 private:
  // AddFileToZipFile; with `sourceFd` (not -1, still owned by the caller)
  // the bytes come from that descriptor instead of opening the path.
  void AddOneFile(const std::wstring& filePath, int depth, int sourceFd);
  boost::shared_ptr<ZipFileSinkEntry> CreateNewEntryRaw(const std::string& rawEntryName);
  void CloseCurrentEntry();
  bool CloseArchive(std::string* reason);

  void* mpZipHandle;
  std::wstring mArchivePath;
  boost::shared_ptr<ZipFileSinkEntry> mpCurrentEntry;
  bool mWriteFailed;  // some write failed: the archive cannot be trusted
  bool mFinished;
};

}  // namespace zelcompression

#endif
