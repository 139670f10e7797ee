/*
 * Converts text between UTF-8 and wide strings with its own coder, which handles only 1- to 3-byte
 * sequences, and between narrow and wide strings through the global locale. It also decodes
 * percent escapes, forms file names and UUID strings, and finds home folders. A home folder comes
 * either from a passwd lookup, whose buffer grows until the record fits, or from a shell's $HOME.
 * ToSysPath and FromSysName sit on the UTF-8 coder and refuse any name it cannot carry back
 * unchanged.
 */
#include "lodestone/Utilities.h"
#include "lodestone/SysPath.h"

#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <memory>

namespace lodestone {

namespace {

// Decodes 1-, 2- and 3-byte sequences: C3 A9 becomes (0x03 << 6) + 0x29, which is 0xE9. A byte
// that cannot start one of these, such as a stray continuation byte or a 4-byte lead, gives a 0
// character. A sequence cut short or broken gives '?' and ends decoding there, dropping the rest.
template <typename Out>
void DecodeUtf8(const unsigned char* p, size_t n, Out& out) {
    size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        int continuations;
        uint32_t value;
        if ((lead & 0xE0) == 0xC0) {
            continuations = 1;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            continuations = 2;
            value = lead & 0x0F;
        } else {
            out.push_back(0);
            ++i;
            continue;
        }
        ++i;
        for (int k = 0; k < continuations; ++k, ++i) {
            if (i >= n || (p[i] & 0xC0) != 0x80) {
                out.push_back(L'?');
                return;
            }
            value = (value << 6) + (p[i] & 0x3F);
        }
        out.push_back(static_cast<wchar_t>(value));
    }
}

// Encodes each character in at most 3 bytes, so 0x20AC becomes E2 82 AC. Values above 0xFFFF
// produce no bytes, and negative values take the first branch and keep only their low seven bits.
void EncodeUtf8(const wchar_t* p, size_t n, std::string& out) {
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = static_cast<int32_t>(p[i]);
        if (v < 0x80) {
            out.push_back(static_cast<char>(v & 0x7F));
        } else if (v < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (v >> 6)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        } else if (v <= 0xFFFF) {
            out.push_back(static_cast<char>(0xE0 | (v >> 12)));
            out.push_back(static_cast<char>(0x80 | ((v >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
        }
    }
}

struct PipeCloser {
    void operator()(FILE* f) const { pclose(f); }
};

}  // namespace

std::wstring Utilities::convertUtf8ToWideString(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);
    return out;
}

std::wstring Utilities::convertUtf8ToWideString(const char* text, size_t length) {
    std::wstring out;
    if (text == nullptr) return out;
    // A length of 0 means the text runs to its NUL, so an empty range cannot be asked for; the
    // wide overload below does the same.
    if (length == 0) length = std::strlen(text);
    out.reserve(length);
    DecodeUtf8(reinterpret_cast<const unsigned char*>(text), length, out);
    return out;
}

std::string Utilities::convertWideToUtf8String(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    EncodeUtf8(text.data(), text.size(), out);
    return out;
}

std::string Utilities::convertWideToUtf8String(const wchar_t* text, size_t length) {
    std::string out;
    if (text == nullptr) return out;
    if (length == 0) length = std::wcslen(text);
    out.reserve(length);
    EncodeUtf8(text, length, out);
    return out;
}

bool Utilities::convertUtf8ToMultiByte(const char* text, std::string& out) {
    out = text ? text : "";
    return true;
}

std::wstring Utilities::convertNarrowToWideString(const char* text) {
    if (text == nullptr) return std::wstring();
    return convertNarrowToWideString(std::string(text));
}

std::wstring Utilities::convertNarrowToWideString(const std::string& text) {
    // A default-built std::locale is a copy of the global one, so the result follows whatever
    // locale the program has set; each char is widened on its own.
    const std::locale locale;
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(locale);
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) out.push_back(facet.widen(c));
    return out;
}

std::string Utilities::convertWideToNarrowString(const std::wstring& text) {
    const std::locale locale;
    const auto& facet = std::use_facet<std::ctype<wchar_t>>(locale);
    std::string out;
    out.reserve(text.size());
    // Characters the locale cannot narrow become NUL bytes inside the string.
    for (wchar_t c : text) out.push_back(facet.narrow(c, '\0'));
    return out;
}

// A '%' with fewer than two characters after it, or followed by a pair strtol does not take whole
// as hexadecimal, makes the whole result empty; "a%41b" decodes to "aAb".
std::string Utilities::decode_percents(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::string::size_type position = 0;
    for (;;) {
        const std::string::size_type percent = text.find('%', position);
        if (percent == std::string::npos) {
            out.append(text, position, std::string::npos);
            return out;
        }
        out.append(text, position, percent - position);
        if (text.size() - percent < 3) return std::string();
        // strtol must see exactly the two characters after the '%'.
        char digits[3] = {text[percent + 1], text[percent + 2], '\0'};
        char* end = nullptr;
        const long value = std::strtol(digits, &end, 16);
        if (end != digits + 2) return std::string();
        out.push_back(static_cast<char>(value & 0xFF));
        position = percent + 3;
    }
}

bool Utilities::isPathTooLong(const std::wstring&, bool) { return false; }

std::wstring& Utilities::platformPath(std::wstring& path, bool finalSlash) {
    return unifyPath(path, finalSlash);
}

// Paths shorter than two characters skip unifyPath. One trailing slash left after it is removed,
// so a path ending in '/' yields the component before it; a path with no '/' comes back whole.
std::wstring Utilities::fileName(const std::wstring& path) {
    std::wstring copy(path);
    if (copy.size() >= 2) {
        unifyPath(copy, false);
        if (!copy.empty() && copy.back() == L'/') copy.pop_back();
    }
    const std::wstring::size_type slash = copy.rfind(L'/');
    if (slash == std::wstring::npos) return copy;
    return copy.substr(slash + 1);
}

std::string Utilities::uuidString() {
    uuid_t uuid;
    uuid_generate(uuid);
    // Holds 36 characters of text plus the terminating NUL; the result is wrapped in braces.
    char text[37];
    uuid_unparse(uuid, text);
    return std::string("{") + text + "}";
}

std::wstring Utilities::uuidWString() { return convertUtf8ToWideString(uuidString()); }

namespace {

std::wstring HomeFolder(bool found, const passwd& record) {
    if (!found || record.pw_dir == nullptr) return std::wstring();
    // Home folders are UTF-8 on this system; ASCII is unchanged either way.
    std::wstring home = Utilities::convertUtf8ToWideString(std::string(record.pw_dir));
    return Utilities::unifyPath(home, true);
}

// Starts with 4096 bytes and adds 4096 on each ERANGE until the buffer passes 0x1FFFFF bytes, and
// any other error ends the attempts. True only when the call filled record itself; a missing entry
// leaves result null and gives false.
template <typename Lookup>
bool LookUp(passwd* record, std::vector<char>& buffer, Lookup lookup) {
    buffer.assign(4096, 0);
    passwd* result = nullptr;
    int code = lookup(record, buffer.data(), buffer.size(), &result);
    while (code != 0) {
        if (buffer.empty() || buffer.size() > 0x1FFFFF) return false;
        if (code != ERANGE) break;
        buffer.resize(buffer.size() + 4096, 0);
        code = lookup(record, buffer.data(), buffer.size(), &result);
    }
    return result != nullptr && result == record;
}

}  // namespace

bool PwdHelper::getPwdFromUid(const uid_t& uid, passwd* record, std::vector<char>& buffer) {
    return LookUp(record, buffer, [&uid](passwd* r, char* b, size_t n, passwd** out) {
        return getpwuid_r(uid, r, b, n, out);
    });
}

bool PwdHelper::getPwdFromUsername(const std::string& name, passwd* record, std::vector<char>& buffer) {
    return LookUp(record, buffer, [&name](passwd* r, char* b, size_t n, passwd** out) {
        return getpwnam_r(name.c_str(), r, b, n, out);
    });
}

std::wstring User::applicationDataPath() {
    passwd record;
    std::vector<char> buffer;
    const bool found = PwdHelper::getPwdFromUid(geteuid(), &record, buffer);
    return HomeFolder(found, record);
}

std::wstring User::applicationDataPath(const std::string& userName) {
    passwd record;
    std::vector<char> buffer;
    const bool found = PwdHelper::getPwdFromUsername(userName, &record, buffer);
    return HomeFolder(found, record);
}

std::wstring User::desktopPath() {
    // Runs a shell to expand $HOME, and a popen failure yields "". Every newline is removed, not
    // only the last, and "/Desktop/" is appended, so an empty $HOME gives "/Desktop/".
    std::unique_ptr<FILE, PipeCloser> shell(popen("echo $HOME", "r"));
    if (!shell) return std::wstring();
    std::string text;
    char piece[63];
    while (std::fgets(piece, sizeof piece, shell.get()) != nullptr) text += piece;
    // Closing the pipe here waits for the shell before its text is used.
    shell.reset();
    std::string home;
    for (char c : text) {
        if (c != '\n') home.push_back(c);
    }
    home += "/Desktop/";
    return Utilities::convertUtf8ToWideString(home);
}

namespace detail {

// Every character is checked before any is encoded, so out is untouched on failure.
bool ToSysPath(const std::wstring& path, std::string& out) {
    for (wchar_t c : path) {
        const int32_t v = static_cast<int32_t>(c);
        if (v == 0 || v < 0 || v > 0xFFFF) {
            errno = ENOENT;
            return false;
        }
    }
    out = Utilities::convertWideToUtf8String(path);
    return true;
}

// Round trip: any 0 the decoder produced, or bytes that do not re-encode identically, make this
// false. A 4-byte sequence such as F0 9F 98 80 decodes to four 0 characters, so it fails.
bool FromSysName(const char* name, std::wstring& out) {
    const size_t length = std::strlen(name);
    out = Utilities::convertUtf8ToWideString(name, length);
    for (wchar_t c : out) {
        if (c == 0) return false;
    }
    const std::string back = Utilities::convertWideToUtf8String(out);
    return back.size() == length && std::memcmp(back.data(), name, length) == 0;
}

}  // namespace detail

}  // namespace lodestone
