// More than 65535 entries: minizip 1.1 alone writes no zip64 end record for
// them. Seconds in a normal build, minutes under the sanitizers: "nosan".
#include "zelcompression/lib/ZipFileSink.h"

#include "zelcompression/tests/ZipTestSupport.h"

#include <gtest/gtest.h>

namespace zelcompression {
namespace {

using testing::CheckWithAllReaders;
using testing::RunPython;
using testing::TempDir;
using testing::W;

TEST(ZipManyEntriesTest, SeventyThousandEntries) {
    TempDir dir;
    const std::string path = dir / "many.zip";
    {
        ZipFileSink sink(W(path), false);
        char data[] = "x";
        for (int i = 0; i < 70000; ++i) {
            sink.CreateNewEntry(L"d/f" + std::to_wstring(i))->WriteToEntry(data, 1);
        }
        sink.Finish();
    }
    EXPECT_EQ("", CheckWithAllReaders(path));
    // Our own reader and a copy agree.
    const std::string copy = dir / "copy.zip";
    {
        ZipFileSink sink(W(copy), false);
        sink.AddCompressedFileToZipFile(W(path));
        sink.Finish();
    }
    testing::CommandResult r = RunPython(
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "print(len(z.infolist()), z.read('d/f69999'))\n",
        {copy});
    EXPECT_EQ("70000 b'x'\n", r.output);
    EXPECT_EQ("", CheckWithAllReaders(copy));
}

}  // namespace
}  // namespace zelcompression
