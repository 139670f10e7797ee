// Copying the entries of other archives, and archives with many entries.
#include "zelcompression/lib/ZipFileSink.h"

#include "ZipTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelcompression {
namespace {

using testing::CheckWithAllReaders;
using testing::LogCapture;
using testing::MakeZip;
using testing::PythonListing;
using testing::RunPython;
using testing::TempDir;
using testing::W;

// Replaces every occurrence of `from` by `to` (same length) in a file: names
// in local and central headers alike.
void PatchBytes(const std::string& path, const std::string& from, const std::string& to) {
  std::string bytes = testing::ReadFile(path);
  for (size_t pos = bytes.find(from); pos != std::string::npos; pos = bytes.find(from, pos))
    bytes.replace(pos, from.size(), to);
  testing::WriteFile(path, bytes);
}

std::string RunCopy(const std::string& source, const std::string& target) {
  try {
    ZipFileSink sink(W(target), false);
    sink.AddCompressedFileToZipFile(W(source));
    sink.Finish();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(ZipFileSinkCopyTest, PythonZipWithFolderStoredAndDeflatedEntries) {
  TempDir dir;
  const std::string source = MakeZip(dir, "source.zip",
                                     "    z.writestr('folder/', '')\n"
                                     "    z.writestr('folder/stored.txt', 'stored ' * 300, compress_type=zipfile.ZIP_STORED)\n"
                                     "    z.writestr('deflated.txt', 'deflated ' * 100000)\n"
                                     "    z.writestr('empty.txt', '')\n");
  const std::string target = dir / "copy.zip";
  ASSERT_EQ("", RunCopy(source, target));
  const std::vector<std::string> in = PythonListing(source);
  const std::vector<std::string> out = PythonListing(target);
  ASSERT_EQ(4u, out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    // Same name, size and CRC; deflated afresh (method 8, minizip's flags).
    const std::string sameFields = in[i].substr(0, in[i].find('|', in[i].find('|', in[i].find('|') + 1) + 1));
    EXPECT_EQ(0u, out[i].find(sameFields)) << out[i] << " vs " << in[i];
    EXPECT_EQ("|6|8", out[i].substr(out[i].size() - 4)) << out[i];
  }
  EXPECT_EQ("", CheckWithAllReaders(target));
}

TEST(ZipFileSinkCopyTest, NamesAreCopiedAsRawBytes) {
  TempDir dir;
  const std::string source = MakeZip(dir, "latin1.zip", "    z.writestr('cafQ.log', 'latin one')\n");
  PatchBytes(source, "cafQ", "caf\xe9");  // not UTF-8, no flag bit 11
  const std::string target = dir / "copy.zip";
  ASSERT_EQ("", RunCopy(source, target));
  testing::CommandResult r = RunPython(
      "import sys, zipfile\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    print(i.orig_filename.encode('cp437').hex(), i.flag_bits & 0x800)\n",
      {target});
  EXPECT_EQ("636166e92e6c6f67 0\n", r.output);
  EXPECT_EQ("", CheckWithAllReaders(target));
}

TEST(ZipFileSinkCopyTest, NamesLeavingTheFolderAreCopiedAndLogged) {
  TempDir dir;
  const std::string source = MakeZip(dir, "slip.zip",
                                     "    z.writestr('ok.txt', 'ok')\n"
                                     "    z.writestr('../evil.txt', 'evil')\n");
  LogCapture log;
  const std::string target = dir / "copy.zip";
  ASSERT_EQ("", RunCopy(source, target));
  EXPECT_EQ(2u, PythonListing(target).size());
  int logged = 0;
  for (const testing::LogRecord& r : log.Records())
    logged += r.level == 2 && r.text.find("../evil.txt") != std::string::npos;
  EXPECT_EQ(1, logged);
  EXPECT_EQ("", CheckWithAllReaders(target));
}

TEST(ZipFileSinkCopyTest, DamagedSourceDataIsAReadFailure) {
  TempDir dir;
  const std::string source = MakeZip(dir, "bad.zip",
                                     "    z.writestr('stored.txt', 'ABCDEFGH' * 64, compress_type=zipfile.ZIP_STORED)\n");
  PatchBytes(source, "ABCDEFGHABCDEFGHABCDEFGH", "ABCDEFGHABCDXFGHABCDEFGH");
  LogCapture log;
  EXPECT_EQ("AddCompressedFileToZipFile: Reading from compressed file failed.",
            RunCopy(source, dir / "copy.zip"));
  EXPECT_TRUE(log.Contains(163, "read from source zip file failed."));
  // The archive itself stays sound.
  EXPECT_EQ(1u, PythonListing(dir / "copy.zip").size());
  EXPECT_EQ("", CheckWithAllReaders(dir / "copy.zip"));
}

struct RefusedCase {
  const char* what;
  const char* body;
};

TEST(ZipFileSinkCopyTest, UnsupportedSourceEntriesAreRefused) {
  TempDir dir;
  const RefusedCase cases[] = {
      {"bzip2", "    z.writestr('b.txt', 'b' * 100, compress_type=zipfile.ZIP_BZIP2)\n"},
      {"lzma", "    z.writestr('l.txt', 'l' * 100, compress_type=zipfile.ZIP_LZMA)\n"},
  };
  for (const RefusedCase& c : cases) {
    const std::string source = MakeZip(dir, std::string(c.what) + ".zip", c.body);
    EXPECT_EQ("Cannot open zip entry", RunCopy(source, dir / (std::string(c.what) + "-copy.zip")))
        << c.what;
  }
  testing::WriteFile(dir / "secret.txt", "secret");
  ASSERT_EQ(0, testing::Run("cd " + testing::Quote(dir.path()) +
                            " && 7z a -tzip -pabc -mem=ZipCrypto crypt.zip secret.txt")
                   .exitCode);
  EXPECT_EQ("Cannot open zip entry", RunCopy(dir / "crypt.zip", dir / "crypt-copy.zip"));
  // Missing or foreign source files.
  testing::WriteFile(dir / "plain.txt", "no zip");
  EXPECT_EQ("AddCompressedFileToZipFile: Cannot add non existing zip file.",
            RunCopy(dir / "missing.zip", dir / "m-copy.zip"));
  EXPECT_EQ("cannot open file.", RunCopy(dir / "plain.txt", dir / "p-copy.zip"));
}

TEST(ZipFileSinkCopyTest, EmptySourceArchiveAddsNothing) {
  TempDir dir;
  const std::string source = MakeZip(dir, "empty.zip", "    pass\n");
  const std::string target = dir / "copy.zip";
  ASSERT_EQ("", RunCopy(source, target));
  EXPECT_EQ("", CheckWithAllReaders(target, true));
}

}  // namespace
}  // namespace zelcompression
