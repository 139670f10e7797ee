// A second reader, in Python (mmap + struct), must see the same records as the
// C++ reader: two readers written from the format, one writer.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "libzellog/source/brix_log.h"
#include "libzellog/tests/segment_reader.h"
#include "libzellog/tests/test_support.h"
#include "zelcore/testing/RunProgram.h"
#include "zelcore/testing/TempDir.h"

namespace {

std::string Describe(const char* lap, const segment_reader::Record& r) {
    char line[256];
    snprintf(line, sizeof line, "%s %lld 0x%x %d %08x %.6f %.6f ", lap, static_cast<long long>(r.offset),
             unsigned(r.type), r.code, r.thread, r.eventTime, r.writeTime);
    return line + r.text + "\n";
}

TEST(ReaderAgreementTest, PythonReaderSeesTheSameRecords) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    zellog_test::ClearLogEnvironment();
    zellog_test::ShmName name;
    {
        BrixLog log(name.c_str(), 4096, false, false);
        double event = 1000000.5;
        for (int i = 0; i < 40; ++i) {  // about two laps of a 3952-byte ring
            std::string text = "record " + std::to_string(i) + std::string(size_t(i * 7 % 150), 'z');
            log.Log(i % 2 ? 0x100 : 0x200, i, text.c_str(), i % 3 ? ",key=secret" : nullptr, "tail",
                    i % 5 ? nullptr : &event);
        }
    }
    segment_reader::Segment s;
    ASSERT_TRUE(s.Load(name.str()));
    std::vector<segment_reader::Record> previous, newest;
    std::string error;
    ASSERT_TRUE(s.PreviousLap(previous, error)) << error;
    ASSERT_TRUE(s.NewestLap(newest, error)) << error;
    std::string expected;
    for (const auto& r : previous) expected += Describe("previous", r);
    for (const auto& r : newest) expected += Describe("newest", r);
    ASSERT_GT(previous.size(), 5u);

    // Run from a folder whose name holds a blank and a quote, as a clone in
    // such a folder runs it.
    ZelCore::testing::TempDir dir;
    const std::string folder = dir / "source dir 'x'";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string reader = folder + "/read_segment.py";
    {
        std::ifstream in(READ_SEGMENT_PY, std::ios::binary);
        std::ofstream out(reader, std::ios::binary);
        out << in.rdbuf();
        ASSERT_TRUE(in.good() && out.good());
    }
    int status = -1;
    const std::string out =
        ZelCore::testing::RunProgram({"/usr/bin/python3", reader, "--raw", name.str()}, &status);
    ASSERT_EQ(status, 0) << out;
    size_t firstLine = out.find('\n');
    ASSERT_NE(firstLine, std::string::npos);
    EXPECT_EQ(out.substr(0, out.find(" write=")), "header mask=98300 version=6 size=3952");
    EXPECT_EQ(out.substr(firstLine + 1), expected);
    EXPECT_NE(expected.find(",key=######"), std::string::npos);
}

}  // namespace
