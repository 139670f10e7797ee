#ifndef ZELCOMPRESSION_ZIP_ENTRY_NAMES_H
#define ZELCOMPRESSION_ZIP_ENTRY_NAMES_H

#include <string>
#include <unordered_set>

namespace zelcompression {

// `name` (entry name bytes) in a form that stays inside the folder an
// archive is unpacked into: leading "/" and "\" dropped, every ".." between
// separators ("/" or "\", as unzip reads names of DOS archives) replaced by
// "__". An empty result becomes "_". Other bytes are kept as they are.
std::string HarmlessEntryName(const std::string& name);

// `name` with "_<n>" before the extension of its last component ("a/b.txt",
// 2 -> "a/b_2.txt"); a name without extension gets it at its end.
std::string NumberedEntryName(const std::string& name, int n);

// The names already given to the entries of one archive, so that no name is
// given twice: unpacking would silently keep only one of the files.
class EntryNames {
public:
    // Takes `name` when free; else `folder` + "/" + `name` (when `folder` is
    // not empty); else the numbered forms of that, from _2 on. Returns the name
    // taken.
    std::string Claim(const std::string& name, const std::string& folder);
    // Marks `name` taken as it is (entries made directly).
    void Take(const std::string& name) { mTaken.insert(name); }
    bool IsTaken(const std::string& name) const { return mTaken.count(name) != 0; }

private:
    std::unordered_set<std::string> mTaken;
};

}  // namespace zelcompression

#endif
