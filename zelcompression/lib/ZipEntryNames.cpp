/*
 * Turns archive entry names into safe, unique ones. HarmlessEntryName drops leading separators and
 * replaces each ".." component with "__". NumberedEntryName puts "_<n>" before the last
 * component's extension. EntryNames::Claim tries the name, then the folder-prefixed form, then
 * numbered forms of that, until one is free, and records it.
 */
#include "zelcompression/lib/ZipEntryNames.h"

namespace zelcompression {

std::string HarmlessEntryName(const std::string& name) {
    // Example: "/../a\\.." starts at index 1, and its parts "..", "a", ".." give "__/a\\__" with
    // each separator kept as found. Looping while pos <= size lets a trailing separator add an
    // empty last part.
    size_t start = name.find_first_not_of("/\\");
    if (start == std::string::npos) start = name.size();
    std::string out;
    size_t pos = start;
    while (pos <= name.size()) {
        size_t end = name.find_first_of("/\\", pos);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(pos, end - pos);
        out += part == ".." ? "__" : part;
        if (end < name.size()) out += name[end];
        pos = end + 1;
    }
    return out.empty() ? "_" : out;
}

std::string NumberedEntryName(const std::string& name, int n) {
    const size_t slash = name.find_last_of('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    // Example: in "a.b/c" the last dot (1) is not past base (4), so the result is "a.b/c_2".
    size_t dot = name.find_last_of('.');
    // A dot that starts the last component (".profile") is no extension.
    if (dot == std::string::npos || dot <= base) dot = name.size();
    return name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
}

std::string EntryNames::Claim(const std::string& name, const std::string& folder) {
    std::string candidate = name;
    if (IsTaken(candidate) && !folder.empty()) candidate = folder + "/" + name;
    const std::string base = candidate;
    // Numbering counts up from the folder-prefixed candidate: with "b.txt" and "b_2.txt" both
    // taken, it yields "b_3.txt".
    for (int n = 2; IsTaken(candidate); ++n) candidate = NumberedEntryName(base, n);
    mTaken.insert(candidate);
    return candidate;
}

}  // namespace zelcompression
