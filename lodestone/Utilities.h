#ifndef LODESTONE_UTILITIES_H
#define LODESTONE_UTILITIES_H

#include <pwd.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace lodestone {

// String conversions and path helpers. Paths travel as std::wstring (one code
// value per character) and become UTF-8 right before each system call. None of
// these keep state; all may run on any thread at once and none throws.
class Utilities {
public:
    // UTF-8 decoding: a bad lead byte gives the value 0 and decoding goes on; a
    // form cut short gives '?' and ends the text there. Over-long forms pass.
    static std::wstring convertUtf8ToWideString(const std::string& text);
    // A null text gives ""; length 0 means up to the terminating NUL.
    static std::wstring convertUtf8ToWideString(const char* text, size_t length);

    // UTF-8 encoding; values above 0xFFFF are dropped.
    static std::string convertWideToUtf8String(const std::wstring& text);
    static std::string convertWideToUtf8String(const wchar_t* text, size_t length);

    // Copies the bytes of text up to its NUL into out; always true.
    static bool convertUtf8ToMultiByte(const char* text, std::string& out);

    // Byte by byte through the global locale's ctype facet ("C": ASCII passes,
    // other characters narrow to NUL).
    static std::wstring convertNarrowToWideString(const char* text);
    static std::wstring convertNarrowToWideString(const std::string& text);
    static std::string convertWideToNarrowString(const std::wstring& text);

    // "%XX" decoding; any bad or cut escape gives an empty string.
    static std::string decode_percents(const std::string& text);

    // This platform sets no path-length limit.
    static bool isPathTooLong(const std::wstring& path, bool directory);

    // Backslashes become "/" except a leading "\\\\" pair; with finalSlash a
    // non-empty path ends in exactly one added "/" if it had none.
    template <typename String>
    static String& unifyPath(String& path, bool finalSlash) {
        typename String::size_type start = 0;
        if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') start = 2;
        for (typename String::size_type i = start; i < path.size(); ++i) {
            if (path[i] == '\\') path[i] = '/';
        }
        if (finalSlash && !path.empty() && path[path.size() - 1] != '/') path.push_back('/');
        return path;
    }
    static std::wstring& platformPath(std::wstring& path, bool finalSlash);

    // The last component: "/var/log/" gives "log", "/" gives "".
    static std::wstring fileName(const std::wstring& path);

    // "{" + 36 characters + "}".
    static std::string uuidString();
    static std::wstring uuidWString();
};

// Home folders as wide paths ending in "/"; "" when the user is unknown.
class User {
public:
    static std::wstring applicationDataPath();
    static std::wstring applicationDataPath(const std::string& userName);
    // The shell's $HOME + "/Desktop/"; "" when no shell can be started.
    static std::wstring desktopPath();
};

// Re-entrant user-database lookups. buffer holds the record's strings and must
// outlive record; it grows in steps of 4096 bytes up to 2 MiB.
class PwdHelper {
public:
    static bool getPwdFromUid(const uid_t& uid, passwd* record, std::vector<char>& buffer);
    static bool getPwdFromUsername(const std::string& name, passwd* record, std::vector<char>& buffer);
};

}  // namespace lodestone

#endif
