// FileOperationsImpl: changes, copies and the recursive walks.
#include "lodestone/Exception.h"
#include "lodestone/FileOperations.h"
#include "lodestone/SysPath.h"
#include "lodestone/Utilities.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace lodestone {

namespace {

// 0xF00000 is 15,728,640 bytes: the size of the 4096-aligned copy buffer and the most CopyF reads
// or writes at once.
constexpr unsigned long long kCopyBlock = 0xF00000;

// Narrow forms are used only inside error messages.
std::string Narrow(const std::wstring& path) { return Utilities::convertWideToNarrowString(path); }

// The walks below append entry names straight onto the unified folder.
std::wstring Unified(const std::wstring& path) {
    std::wstring copy(path);
    return Utilities::unifyPath(copy, true);
}

// Conversion failures throw with the same message as the operation itself.
std::string SysOrThrow(const std::wstring& path, const std::string& message) {
    std::string sys;
    if (!detail::ToSysPath(path, sys)) throw Exception::Generic(message);
    return sys;
}

// Returns true or throws, never false; ::rename replaces an existing target file.
bool RenameOrThrow(const std::wstring& from, const std::wstring& to, const std::string& message) {
    const std::string sysFrom = SysOrThrow(from, message);
    const std::string sysTo = SysOrThrow(to, message);
    if (::rename(sysFrom.c_str(), sysTo.c_str()) != 0) throw Exception::Generic(message);
    return true;
}

// The absolute form of a path with every existing part resolved; the parts
// that do not exist yet are kept as written.
std::string Resolved(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // rest collects the trailing parts that do not exist, each with its leading '/'.
    std::string rest;
    for (;;) {
        // Example: with /a/b existing and resolving to /r/b, and '/a/b/new/x' missing, the loop
        // strips '/x' then '/new' and returns '/r/b/new/x'. realpath allocates its result, freed
        // here.
        if (char* real = realpath(path.empty() ? "." : path.c_str(), nullptr)) {
            std::string out(real);
            free(real);
            // Avoids '//x' when the resolved prefix is the root.
            if (out == "/" && !rest.empty()) return rest;
            return out + rest;
        }
        const std::string::size_type slash = path.rfind('/');
        // A bare relative name is resolved against the working directory through '.'.
        if (slash == std::string::npos) {
            rest = "/" + path + rest;
            path = ".";
            continue;
        }
        // Only '/' plus a missing first component is left; it is returned as written.
        if (slash == 0) return path + rest;
        rest = path.substr(slash) + rest;
        path.erase(slash);
    }
}

// Example: with outer '/a/b', both '/a/b' and '/a/b/c' are inside but '/a/bc' is not, since the
// prefix compared includes the trailing '/'.
bool IsInside(const std::string& inner, const std::string& outer) {
    if (outer == "/") return true;
    return inner == outer || inner.compare(0, outer.size() + 1, outer + "/") == 0;
}

}  // namespace

// A failed allocation leaves mpBuffer null; CopyF then throws before touching any file.
FileOperationsImpl::FileOperationsImpl() : mpBuffer(nullptr) {
    void* buffer = nullptr;
    if (posix_memalign(&buffer, 4096, kCopyBlock) == 0) mpBuffer = static_cast<char*>(buffer);
}

FileOperationsImpl::~FileOperationsImpl() { free(mpBuffer); }

// remove() also removes an empty directory. Returns true or throws.
bool FileOperationsImpl::DeleteF(const std::wstring& path) {
    const std::string message = "Could not delete the file '" + Narrow(path) + "'.";
    const std::string sys = SysOrThrow(path, message);
    if (::remove(sys.c_str()) != 0) throw Exception::Generic(message);
    return true;
}

bool FileOperationsImpl::RenameF(const std::wstring& from, const std::wstring& to) {
    return RenameOrThrow(from, to,
                         "Could not rename the file '" + Narrow(from) + "' to '" + Narrow(to) + "'.");
}

// Same call as RenameF; only the message differs.
bool FileOperationsImpl::MoveF(const std::wstring& from, const std::wstring& to) {
    return RenameOrThrow(from, to, "Could not move the file '" + Narrow(from) + "' to '" + Narrow(to) + "'.");
}

// Both paths are unified before the rename, and the message shows the unified forms.
bool FileOperationsImpl::RenameD(const std::wstring& from, const std::wstring& to) {
    const std::wstring f = Unified(from), t = Unified(to);
    return RenameOrThrow(f, t, "Could not rename the directory '" + Narrow(f) + "' to '" + Narrow(t) + "'.");
}

bool FileOperationsImpl::MoveD(const std::wstring& from, const std::wstring& to) {
    const std::wstring f = Unified(from), t = Unified(to);
    return RenameOrThrow(f, t, "Could not move the directory '" + Narrow(f) + "' to '" + Narrow(t) + "'.");
}

// Creates only the last level; a directory already there counts as success, while an existing
// non-directory throws.
bool FileOperationsImpl::MakeD(const std::wstring& path) {
    const std::wstring folder = Unified(path);
    const std::string message = "Could not create the new directory '" + Narrow(folder) + "'.";
    const std::string sys = SysOrThrow(folder, message);
    if (mkdir(sys.c_str(), 0777) == 0) return true;
    struct stat info;
    if (stat(sys.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
    throw Exception::Generic(message);
}

// Contents go first, files then subfolders, because rmdir accepts only an empty directory. A
// folder that is a link is not descended into.
bool FileOperationsImpl::DeleteD(const std::wstring& path, bool recursive) {
    const std::wstring folder = Unified(path);
    if (recursive && !IsLink(folder)) {
        std::vector<std::wstring> files;
        // Hidden entries are included so none is left behind to block rmdir.
        ReadF(files, folder, true, true);
        for (const auto& name : files) DeleteF(folder + name);
        std::vector<std::wstring> dirs;
        ReadD(dirs, folder, true, true);
        // Each subfolder recurses, so the first failure anywhere throws and stops the deletion
        // part way.
        for (const auto& name : dirs) DeleteD(folder + name, true);
    }
    const std::string message = "Could not delete the directory '" + Narrow(folder) + "'.";
    const std::string sys = SysOrThrow(folder, message);
    if (rmdir(sys.c_str()) != 0) throw Exception::Generic(message);
    return true;
}

unsigned long long FileOperationsImpl::SizeD(const std::wstring& path) {
    unsigned long long total = 0;
    RecSizeD(path, total);
    return total;
}

// Adds into total rather than returning a value, so one sum runs over the whole tree.
void FileOperationsImpl::RecSizeD(const std::wstring& path, unsigned long long& total) {
    const std::wstring folder = Unified(path);
    std::vector<std::wstring> files;
    ReadF(files, folder, true, false);
    for (const auto& name : files) total += SizeF(folder + name);
    std::vector<std::wstring> dirs;
    ReadD(dirs, folder, true, false);
    for (const auto& name : dirs) RecSizeD(folder + name, total);
}

bool FileOperationsImpl::CopyF(const std::wstring& from, const std::wstring& to, bool flushEachWrite) const {
    if (mpBuffer == nullptr) throw Exception::Generic("Buffer error.");
    const std::string prefix = "Could not copy from '" + Narrow(from) + "' to '" + Narrow(to) + "'";
    const std::string destinationError = prefix + " (destination error).";
    const std::string sourceError = prefix + " (source error).";

    // An existing target is overwritten in place, without truncation on open, then cut to the
    // source size at the end.
    const bool existed = CheckF(to);
    std::string sysTo;
    if (!detail::ToSysPath(to, sysTo)) throw Exception::Generic(destinationError);
    std::fstream out;
    out.open(sysTo, existed ? (std::ios::in | std::ios::out | std::ios::binary)
                            : (std::ios::out | std::ios::trunc | std::ios::binary));
    if (!out.is_open()) throw Exception::Generic(destinationError);
    // std::unitbuf flushes the stream after every write.
    if (flushEachWrite) out << std::unitbuf;

    std::string sysFrom;
    std::ifstream in;
    if (detail::ToSysPath(from, sysFrom)) in.open(sysFrom, std::ios::in | std::ios::binary);
    // The target stream is closed before throwing; a target created by the open above stays on
    // disk.
    if (!in.is_open()) {
        out.close();
        throw Exception::Generic(sourceError);
    }
    // The source size comes from seeking to the end, and fixes how many bytes are copied.
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0 || !in) throw Exception::Generic(sourceError);

    // Every read and write is checked: a short read or a full disk must not
    // leave a copy that looks complete.
    unsigned long long remaining = static_cast<unsigned long long>(end);
    auto copyBlock = [&](unsigned long long count) {
        in.read(mpBuffer, static_cast<std::streamsize>(count));
        // A short read throws, as when the source shrank after its size was taken.
        if (static_cast<unsigned long long>(in.gcount()) != count) throw Exception::Generic(sourceError);
        out.write(mpBuffer, static_cast<std::streamsize>(count));
        if (!out) throw Exception::Generic(destinationError);
    };
    // Example: 35,000,000 bytes copy as two 15,728,640-byte blocks and a last block of 3,542,720.
    // Exactly one block's worth skips the loop; an empty source copies zero bytes.
    while (remaining > kCopyBlock) {
        copyBlock(kCopyBlock);
        remaining -= kCopyBlock;
    }
    copyBlock(remaining);
    in.close();
    out.close();
    // Closing flushes the remaining data, so a write failure may show only here.
    if (out.fail()) throw Exception::Generic(destinationError);

    // Example: a 10 MB target overwritten by a 4 MB source keeps old bytes past 4 MB until this
    // truncate. The source size is read again here.
    if (existed && ::truncate(sysTo.c_str(), static_cast<off_t>(SizeF(from))) != 0) {
        throw Exception::Generic("Could not set size for file '" + Narrow(to) + "'.");
    }
    return true;
}

// Copies depth-first: the target folder, then its files, then each subfolder by recursion.
bool FileOperationsImpl::CopyD(const std::wstring& from, const std::wstring& to, bool flushEachWrite) const {
    const std::wstring source = Unified(from), target = Unified(to);
    // The opening quote is missing in this text since the first release; callers may match it.
    const std::string missing = "Could not copy the directory '" + Narrow(source) + "' to '" +
                                Narrow(target) + "', " + Narrow(source) + "' doesn't exist.";
    std::string sysSource, sysTarget;
    struct stat info;
    // stat follows links, so a link to a directory is accepted as the source.
    if (!detail::ToSysPath(source, sysSource) || stat(sysSource.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
        throw Exception::Generic(missing);
    }
    // A copy into its own subtree would nest copies until paths grow too long.
    if (!detail::ToSysPath(target, sysTarget) || IsInside(Resolved(sysTarget), Resolved(sysSource))) {
        throw Exception::Generic("Could not copy the directory '" + Narrow(source) + "' to '" +
                                 Narrow(target) + "', the destination lies inside the source.");
    }
    // An existing target folder is kept and merged into; files with matching names are overwritten
    // by CopyF.
    MakeD(target);
    std::vector<std::wstring> files;
    ReadF(files, source, true, false);
    for (const auto& name : files) CopyF(source + name, target + name, flushEachWrite);
    std::vector<std::wstring> dirs;
    ReadD(dirs, source, true, false);
    // Each level repeats the existence and inside checks on its own paths.
    for (const auto& name : dirs) CopyD(source + name, target + name, flushEachWrite);
    return true;
}

}  // namespace lodestone
