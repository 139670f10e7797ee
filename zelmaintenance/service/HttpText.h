#ifndef ZELMAINTENANCE_HTTPTEXT_H
#define ZELMAINTENANCE_HTTPTEXT_H

// Small helpers for the text of HTTP and MIME heads.

#include <cctype>
#include <string>

namespace zelmaintenance {

// ASCII letters in lower case.
inline std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Without the spaces and tabs around it.
inline std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace zelmaintenance

#endif
