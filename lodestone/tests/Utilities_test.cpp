/*
 * Tests for lodestone::Utilities and the lodestone::detail path conversions. They check UTF-8 to
 * wide and back on fixed byte tables, on random bytes and against the system's python3 encoder.
 * They also cover narrow/wide conversion, percent decoding, path unification, file-name
 * extraction, UUID form, and home-folder and password lookups. Several tests read live machine
 * state through Shell (python3, getent) and expect to run as root.
 */
#include "lodestone/Utilities.h"
#include "lodestone/SysPath.h"

#include <gtest/gtest.h>

#include <random>

#include "lodestone/tests/TestHelpers.h"

using lodestone::Utilities;

namespace {

struct DecodeCase {
    std::string bytes;
    std::wstring expected;
};

// The table pins the decoder's current handling of bad input. A truncated sequence gives '?' and
// ends the output, so "\x61\xC3\x62\x63" yields "a?" and "bc" is lost. A stray continuation byte
// or 0xFF gives a zero wchar_t and decoding goes on. A four-byte sequence gives one zero per byte.
TEST(Utf8ToWide, ByteVectors) {
    const DecodeCase cases[] = {
        {"a", L"a"},
        {"\x61\xC3", std::wstring(L"a?")},
        {"\x61\xC3\x62\x63", std::wstring(L"a?")},
        {"a\x80"
         "b",
         std::wstring(L"a") + wchar_t(0) + L"b"},
        {"\xF0\x9F\x98\x80", std::wstring(4, wchar_t(0))},
        {std::string("\xC0\x80", 2), std::wstring(1, wchar_t(0))},
        {"\xC3\xA9", L"\xE9"},
        {"\xE2\x82\xAC", L"\x20AC"},
        {"\xE2\x82", L"?"},
        {"x\xE2\x82y", L"x?"},
        {std::string("a\0b", 3), std::wstring(L"a") + wchar_t(0) + L"b"},
        {"\xFF"
         "a",
         std::wstring(1, wchar_t(0)) + L"a"},
        {"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utilities::convertUtf8ToWideString(c.bytes), c.expected) << "input size " << c.bytes.size();
        // The pointer overloads stop at the first NUL, so inputs with embedded NULs, and the empty
        // input, are checked only through std::string. A length of 0 makes the pointer form
        // measure the string itself, so it must agree with the explicit length.
        if (c.bytes.find('\0') == std::string::npos && !c.bytes.empty()) {
            EXPECT_EQ(Utilities::convertUtf8ToWideString(c.bytes.c_str(), 0), c.expected);
            EXPECT_EQ(Utilities::convertUtf8ToWideString(c.bytes.c_str(), c.bytes.size()), c.expected);
        }
    }
}

TEST(Utf8ToWide, PointerForms) {
    // A null pointer gives an empty result whatever the length. A positive length caps how many
    // characters are read ("abc", 2 gives "ab"), and 0 reads up to the terminator.
    EXPECT_EQ(Utilities::convertUtf8ToWideString(nullptr, 5), L"");
    EXPECT_EQ(Utilities::convertUtf8ToWideString("abc", 2), L"ab");
    EXPECT_EQ(Utilities::convertUtf8ToWideString("abc", 0), L"abc");
    EXPECT_EQ(Utilities::convertWideToUtf8String(nullptr, 3), "");
    EXPECT_EQ(Utilities::convertWideToUtf8String(L"abc", 0), "abc");
    EXPECT_EQ(Utilities::convertWideToUtf8String(L"abc", 1), "a");
}

struct EncodeCase {
    std::wstring text;
    std::string expected;
};

// Values above 0xFFFF are dropped, not encoded: {'a', 0x10000, 'b'} gives "ab". A lone 0xD800 is
// still written as a three-byte sequence.
TEST(WideToUtf8, Values) {
    const EncodeCase cases[] = {
        {std::wstring{wchar_t(0x78), wchar_t(0x1F600)}, "\x78"},
        {L"\xE9", "\xC3\xA9"},
        {L"\x20AC", "\xE2\x82\xAC"},
        {L"\x7FF", "\xDF\xBF"},
        {L"\x800", "\xE0\xA0\x80"},
        {L"\xFFFF", "\xEF\xBF\xBF"},
        {std::wstring{wchar_t(0xD800)}, "\xED\xA0\x80"},
        {std::wstring{L'a', wchar_t(0x10000), L'b'}, "ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utilities::convertWideToUtf8String(c.text), c.expected);
}

// Python's encoder is the peer for every code value up to 0xFFFF outside the
// surrogates.
TEST(WideToUtf8, MatchesPython) {
    std::wstring text;
    // This loop and the python3 expression must walk the same values: every seventh value from 1
    // to 0xFFFF, minus the surrogate range. Otherwise the outputs cannot match.
    for (wchar_t c = 1; c <= 0xFFFF; c += 7) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        text.push_back(c);
    }
    const std::string ours = Utilities::convertWideToUtf8String(text);
    int status = 0;
    const std::string theirs = lodestone_test::Shell(
        "/usr/bin/python3 -c \"import sys; sys.stdout.buffer.write(''.join(chr(c) for c in range(1, 0x10000, "
        "7) "
        "if not 0xD800 <= c <= 0xDFFF).encode('utf-8'))\"",
        &status);
    // A nonzero wait status means python3 failed or was missing, and its output would not be a
    // valid peer.
    ASSERT_EQ(status, 0);
    EXPECT_EQ(ours, theirs);
    // Decoding python's bytes must give back exactly the values that were encoded.
    EXPECT_EQ(Utilities::convertUtf8ToWideString(theirs), text);
}

TEST(Utf8ToWide, RandomBytesNeverCrashAndRoundTripCheckIsExact) {
    // A fixed seed makes the 2000 rounds of 0 to 39 random bytes the same on every run.
    std::mt19937 random(12345);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes(random() % 40, '\0');
        for (auto& b : bytes) b = static_cast<char>(random() & 0xFF);
        const std::wstring wide = Utilities::convertUtf8ToWideString(bytes);
        // The decoder never yields more wide characters than there are input bytes.
        EXPECT_LE(wide.size(), bytes.size());
        // FromSysName reads up to a NUL, so zero bytes become 'x' to keep the whole buffer in
        // play. Whenever FromSysName accepts the bytes, encoding the result must reproduce them
        // byte for byte.
        std::string nul_free = bytes;
        for (auto& b : nul_free)
            if (b == 0) b = 'x';
        std::wstring decoded;
        if (lodestone::detail::FromSysName(nul_free.c_str(), decoded)) {
            EXPECT_EQ(Utilities::convertWideToUtf8String(decoded), nul_free);
        }
    }
}

// ToSysPath refuses an embedded NUL and any value above 0xFFFF. FromSysName refuses a stray
// continuation byte, a four-byte sequence and a truncated sequence.
TEST(SysPath, RefusesPathsThatCannotBeCarried) {
    std::string out;
    EXPECT_TRUE(lodestone::detail::ToSysPath(L"/tmp/\xE9", out));
    EXPECT_EQ(out, "/tmp/\xC3\xA9");
    EXPECT_FALSE(lodestone::detail::ToSysPath(std::wstring(L"/tmp/a") + wchar_t(0) + L"b", out));
    EXPECT_FALSE(lodestone::detail::ToSysPath(std::wstring(L"/tmp/") + wchar_t(0x1F600), out));
    std::wstring name;
    EXPECT_TRUE(lodestone::detail::FromSysName("caf\xC3\xA9", name));
    EXPECT_FALSE(lodestone::detail::FromSysName("\x80x", name));
    EXPECT_FALSE(lodestone::detail::FromSysName("\xF0\x9F\x98\x80", name));
    EXPECT_FALSE(lodestone::detail::FromSysName("\xC3", name));
}

// As expected here, narrow-to-wide widens every byte, NULs included, and a non-ASCII wide
// character narrows to a zero byte. convertUtf8ToMultiByte replaces the old content of out with
// the UTF-8 bytes unchanged.
TEST(NarrowWide, ClassicLocale) {
    EXPECT_EQ(Utilities::convertNarrowToWideString("abc"), L"abc");
    EXPECT_EQ(Utilities::convertNarrowToWideString(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(Utilities::convertNarrowToWideString(std::string("a\0b", 3)), std::wstring(L"a\0b", 3));
    EXPECT_EQ(Utilities::convertWideToNarrowString(L"a\xE9z"), std::string("a\0z", 3));
    std::string out = "old";
    EXPECT_TRUE(Utilities::convertUtf8ToMultiByte("h\xC3\xA9", out));
    EXPECT_EQ(out, "h\xC3\xA9");
}

// Any rejected escape empties the whole result, not just the escape: "a%4" and "x%41%" both give
// "". Yet "% 1" decodes to 0x01 and "%-1" to 0xFF.
TEST(DecodePercents, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {"a%41b", "aAb"}, {"abc", "abc"},  {"", ""},         {"a%", ""}, {"a%4", ""},
        {"%zz", ""},      {"% 1", "\x01"}, {"%2f%2F", "//"}, {"%4", ""}, {"x%41%", ""},
        {"%-1", "\xFF"},  {"%4g", ""},     {"%%41", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Utilities::decode_percents(c.first), c.second) << c.first;
}

// unifyPath rewrites the string in place and returns it. Backslashes become slashes, except a
// leading double backslash, which is kept, so "a\\\\b" becomes "a//b" but "\\\\srv\\a" becomes
// "\\\\srv/a". With slash true, a '/' is appended unless one is already there or the path is
// empty, and ".." is left as is. platformPath gives the same results here.
TEST(UnifyPath, Table) {
    struct Case {
        std::wstring in;
        bool slash;
        std::wstring out;
    } cases[] = {
        {L"\\\\srv\\a", false, L"\\\\srv/a"},
        {L"\\a", true, L"/a/"},
        {L"", true, L""},
        {L"/a/", true, L"/a/"},
        {L"a\\\\b", false, L"a//b"},
        {L"/x/../y", true, L"/x/../y/"},
        {L"\\", false, L"/"},
        {L"\\\\", true, L"\\\\/"},
    };
    for (auto& c : cases) {
        std::wstring path = c.in;
        EXPECT_EQ(Utilities::unifyPath(path, c.slash), c.out);
        EXPECT_EQ(path, c.out);
        std::wstring platform = c.in;
        EXPECT_EQ(Utilities::platformPath(platform, c.slash), c.out);
    }
    std::string narrow = "\\\\srv\\share\\x";
    EXPECT_EQ(Utilities::unifyPath(narrow, true), "\\\\srv/share/x/");
}

// Trailing separators are stripped before the last component is taken, so "/var/log/" gives "log".
// "/" and "//" give an empty name, while a lone backslash comes back unchanged.
TEST(FileName, Table) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"/var/log/", L"log"}, {L"name", L"name"}, {L"/", L""},    {L"/a/b.txt", L"b.txt"},
        {L"a\\b\\c", L"c"},     {L"", L""},         {L"\\", L"\\"}, {L"//", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(Utilities::fileName(c.first), c.second);
}

TEST(Uuid, Form) {
    const std::string a = Utilities::uuidString();
    // 38 characters are 36 UUID characters plus the two braces.
    ASSERT_EQ(a.size(), 38u);
    EXPECT_EQ(a.front(), '{');
    EXPECT_EQ(a.back(), '}');
    EXPECT_NE(a, Utilities::uuidString());
    EXPECT_EQ(Utilities::uuidWString().size(), 38u);
    // Even a 100000-character path is not reported too long when the second argument is true.
    EXPECT_FALSE(Utilities::isPathTooLong(std::wstring(100000, L'a'), true));
}

TEST(User, HomeFolders) {
    // getent reads root's home from the password database. applicationDataPath must equal it,
    // decoded and unified with a trailing slash, and must be empty for an unknown user.
    const std::string home = lodestone_test::Trim(lodestone_test::Shell("getent passwd root | cut -d: -f6"));
    ASSERT_FALSE(home.empty());
    std::wstring expected = Utilities::convertUtf8ToWideString(home);
    Utilities::unifyPath(expected, true);
    EXPECT_EQ(lodestone::User::applicationDataPath("root"), expected);
    EXPECT_EQ(lodestone::User::applicationDataPath(), expected);  // tests run as root
    EXPECT_EQ(lodestone::User::applicationDataPath("no-such-user-xyz"), L"");
}

TEST(User, DesktopPathFollowsHome) {
    // desktopPath follows the HOME variable rather than the password database, so the expected
    // value is HOME plus "/Desktop/".
    const char* home = getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(lodestone::User::desktopPath(),
              Utilities::convertUtf8ToWideString(std::string(home) + "/Desktop/"));
}

TEST(PwdHelper, Lookups) {
    passwd record;
    std::vector<char> buffer;
    // The string fields of record point into buffer, so buffer must stay alive while record is
    // read. After a lookup, buffer holds at least 4096 bytes.
    ASSERT_TRUE(lodestone::PwdHelper::getPwdFromUid(0, &record, buffer));
    EXPECT_STREQ(record.pw_name, "root");
    EXPECT_GE(buffer.size(), 4096u);
    EXPECT_TRUE(lodestone::PwdHelper::getPwdFromUsername("root", &record, buffer));
    EXPECT_EQ(record.pw_uid, 0u);
    EXPECT_FALSE(lodestone::PwdHelper::getPwdFromUsername("no-such-user-xyz", &record, buffer));
    EXPECT_FALSE(lodestone::PwdHelper::getPwdFromUid(3999999, &record, buffer));
}

}  // namespace
