/*
 * Gives the maintenance-service tests throwaway copies of the production folders, plus the helpers
 * that fill and inspect them. A global test environment sets UTC before any test runs and moves
 * the process into a private mount namespace. When the host user is not root, it also chroots the
 * process into a tmpfs root whose folders the test owns; gInNamespace records whether all of this
 * worked. Each StandardFixtureTest builds a ScopedProductionRoots, which mounts a tmpfs over every
 * root in kRoots and binds an extended passwd copy over /etc/passwd. The destructor unmounts
 * everything in reverse order, and BuildStandardFixture then writes the fixture tree. The file,
 * shell and Python helpers create files with fixed modification times and read zip archives
 * through Python's zipfile.
 */
#include "zelmaintenance/tests/service/FixtureRoots.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "zelcore/testing/Namespaces.h"

namespace zeltest {

namespace {

// Set only by EnterPrivateMountNamespace, and cleared by the environment when the own root folder
// cannot be built; StandardFixtureTest skips while it is false.
bool gInNamespace = false;

// ScopedProductionRoots mounts these in this order and records them in mMounted, so the destructor
// unmounts them in reverse.
const char* const kRoots[] = {"/etc/opt", "/var/opt", "/var/log", "/tmp", "/home"};

// Without root of the host, "/", /etc, /var and /home belong to a user the
// test's user namespace does not know, and the collections rightly treat
// them as a stranger's folders. The test then gets a root folder of its own:
// its folders belong to the test, their entries lead to the host's.
bool EnterOwnRootFolder() {
    // The first of /media or /mnt that exists as a folder becomes the mount point of the new root;
    // if neither exists, there is no own root.
    const char* base = nullptr;
    for (const char* candidate : {"/media", "/mnt"}) {
        struct stat st;
        if (stat(candidate, &st) == 0 && S_ISDIR(st.st_mode)) {
            base = candidate;
            break;
        }
    }
    // A tmpfs mounted from inside the namespace belongs to its root, so everything created in it
    // belongs to the test.
    if (base == nullptr || mount("tmpfs", base, "tmpfs", 0, "mode=0755") != 0) return false;
    const std::string root = base;
    const std::string host = root + "/.host";
    mkdir(host.c_str(), 0755);
    // The whole host tree, bound recursively under /.host, is what the symlinks below point into
    // once the chroot makes this tmpfs the new /.
    if (mount("/", host.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return false;
    // Folders of the test's own: the production roots and their parents.
    const std::vector<std::string> own = {"/etc",     "/var", "/etc/opt", "/var/opt",
                                          "/var/log", "/tmp", "/home"};
    // mkdir errors are ignored, since the tmpfs was just mounted empty; parents come before their
    // children in the list.
    for (const std::string& folder : own) mkdir((root + folder).c_str(), 0755);
    // World-writable with the sticky bit, like a host /tmp.
    chmod((root + "/tmp").c_str(), 01777);
    // Mirrors each entry of the host's /, /etc and /var that the test does not own: host /usr
    // becomes root/usr pointing to /.host/usr, and /etc/passwd becomes a link to
    // /.host/etc/passwd.
    for (const std::string& parent : {std::string(), std::string("/etc"), std::string("/var")}) {
        for (const std::string& name : ListDir(parent.empty() ? "/" : parent)) {
            const std::string path = parent + "/" + name;
            if (std::find(own.begin(), own.end(), path) != own.end() || path == "/.host") continue;
            // A single failed link abandons the own root, and the environment then marks the
            // namespace as unusable.
            if (symlink(("/.host" + path).c_str(), (root + path).c_str()) != 0) return false;
        }
    }
    // chdir and then chroot(".") make the tmpfs the new /; the final chdir keeps the working
    // folder inside it.
    return chdir(root.c_str()) == 0 && chroot(".") == 0 && chdir("/") == 0;
}

class RootsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Makes the local time seen by the code under test equal to the UTC times that SetMTime
        // writes.
        setenv("TZ", "UTC", 1);
        tzset();
        const bool hostRoot = ZelCore::testing::IsHostRoot();
        // Host root keeps the real /. For any other user, failing to build the own root clears
        // gInNamespace, so fixture tests skip instead of running against host-owned folders.
        if (EnterPrivateMountNamespace() && !hostRoot && !EnterOwnRootFolder()) gInNamespace = false;
    }
};

// Registered before main: the namespace must be entered while the process
// still has one thread.
::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new RootsEnvironment);

}  // namespace

// After one success this returns true without entering namespaces again; entering counts as
// successful when EnterPrivateNamespaces returns an empty result.
bool EnterPrivateMountNamespace() {
    if (gInNamespace) return true;
    gInNamespace = ZelCore::testing::EnterPrivateNamespaces(ZelCore::testing::eMountNamespace).empty();
    return gInNamespace;
}

// Reflects the environment's final outcome, including a failed own root.
bool InPrivateMountNamespace() { return gInNamespace; }

namespace {

// The folder of the running test program, which also holds the files served
// beside it (the WSDL). A build tree may lie under one of the roots (a clone
// in /tmp): then it is bound back into the fresh tmpfs.
std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    // An empty result turns off the keeping of the program folder below.
    if (n <= 0) return std::string();
    std::string folder(path, static_cast<size_t>(n));
    // For example, /tmp/build/tests/run gives /tmp/build/tests.
    return folder.substr(0, folder.rfind('/'));
}

bool Under(const std::string& path, const std::string& root) {
    // Only a proper descendant counts: Under("/tmp/x", "/tmp") is true, while Under("/tmpx",
    // "/tmp") and Under("/tmp", "/tmp") are false.
    return path.compare(0, root.size(), root) == 0 && path.size() > root.size() && path[root.size()] == '/';
}

}  // namespace

ScopedProductionRoots::ScopedProductionRoots() {
    // Outside the namespace, mounting would change the host's folders, so nothing is mounted and
    // mOk stays false.
    if (!gInNamespace) return;
    const std::string program = ProgramFolder();
    for (const char* root : kRoots) {
        const bool keepProgram = !program.empty() && Under(program, root);
        // The folder is opened before the tmpfs hides it; the O_PATH descriptor still reaches the
        // old folder afterwards.
        const int programFd = keepProgram ? open(program.c_str(), O_PATH | O_DIRECTORY) : -1;
        // On failure, mMounted keeps what was already mounted, so the destructor still undoes it.
        if (mount("tmpfs", root, "tmpfs", 0, "mode=0755") != 0) {
            ADD_FAILURE() << "mount tmpfs on " << root << ": " << strerror(errno);
            if (programFd >= 0) close(programFd);
            return;
        }
        mMounted.push_back(root);
        if (programFd >= 0) {
            MakeDirs(program);
            // The program's path is recreated on the fresh tmpfs, and the old folder is bound back
            // over it through its descriptor under /proc/self/fd.
            const std::string source = "/proc/self/fd/" + std::to_string(programFd);
            const int rc = mount(source.c_str(), program.c_str(), nullptr, MS_BIND, nullptr);
            close(programFd);
            if (rc != 0) {
                ADD_FAILURE() << "bind " << program << ": " << strerror(errno);
                return;
            }
            // Recorded after its root, so the reverse unmount removes the bind before the tmpfs
            // beneath it.
            mMounted.push_back(program);
        }
    }
    // The fresh tmpfs has mode 0755, and /tmp needs 01777.
    chmod("/tmp", 01777);
    // A user "ops" and the product user "harbor" whose homes lie in the fixture.
    std::string passwd = ReadFile("/etc/passwd");
    passwd += "ops:x:4242:4242:ops:/home/ops:/bin/false\n";
    passwd += "harbor:x:1500:1500:harbor:/home/harbor:/bin/false\n";
    // The copy lives on the /home tmpfs and vanishes with the fixture; binding it changes what the
    // namespace sees without writing the host's file.
    WriteFile("/home/.passwd", passwd);
    if (mount("/home/.passwd", "/etc/passwd", nullptr, MS_BIND, nullptr) != 0) {
        ADD_FAILURE() << "bind /etc/passwd: " << strerror(errno);
        return;
    }
    // Recorded last, so it is unmounted before /home, which holds its source.
    mMounted.push_back("/etc/passwd");
    // Reached only when every mount above succeeded.
    mOk = true;
}

ScopedProductionRoots::~ScopedProductionRoots() {
    // MNT_DETACH unmounts even while files inside are still open; the reverse order takes binds
    // and remounts off before what lies under them.
    for (auto it = mMounted.rbegin(); it != mMounted.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

bool ScopedProductionRoots::RemountLimited(const std::string& root, unsigned long long bytes) {
    // The mount point must exist; a root outside kRoots is created on the current tmpfs.
    MakeDirs(root);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // RemountLimited("/tmp", 1048576) mounts with "size=1048576,mode=0755" on top of the existing
    // tmpfs and hides it; the reverse unmount removes it first.
    if (mount("tmpfs", root.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mMounted.push_back(root);
    if (root == "/tmp") chmod("/tmp", 01777);
    return true;
}

// Creates each prefix in turn and ignores mkdir errors, so existing folders are fine; "/a//b"
// makes /a and then /a/b, skipping the empty piece.
void MakeDirs(const std::string& path) {
    std::string partial;
    std::stringstream in(path);
    std::string piece;
    while (std::getline(in, piece, '/')) {
        if (piece.empty()) continue;
        partial += "/" + piece;
        mkdir(partial.c_str(), 0755);
    }
}

void WriteFile(const std::string& path, const std::string& content) {
    // The parent is everything before the last slash. trunc replaces any earlier content, and a
    // write failure shows only afterwards, in the stream state.
    MakeDirs(path.substr(0, path.rfind('/')));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

void SetMTime(const std::string& path, const std::string& utc) {
    struct tm tm = {};
    // Accepts only this exact form with whole seconds; anything else throws.
    if (!strptime(utc.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) throw std::runtime_error("bad time " + utc);
    // timegm reads the fields as UTC, whatever TZ says.
    const time_t t = timegm(&tm);
    struct timespec times[2];
    times[0].tv_sec = t;
    times[0].tv_nsec = 0;
    // Access time and modification time get the same value.
    times[1] = times[0];
    // AT_SYMLINK_NOFOLLOW stamps a symlink itself, not its target.
    if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("utimensat " + path);
}

void WriteFileAt(const std::string& path, const std::string& content, const std::string& utc) {
    // The time is set after writing, because the write would otherwise update it.
    WriteFile(path, content);
    SetMTime(path, utc);
}

void MakeSparseFile(const std::string& path, unsigned long long size) {
    MakeDirs(path.substr(0, path.rfind('/')));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // ftruncate extends the file without writing any data, so on tmpfs it takes little space
    // however large its size is.
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) throw std::runtime_error("sparse " + path);
    close(fd);
}

bool Exists(const std::string& path) {
    struct stat st;
    // Uses lstat, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    // A missing or unreadable folder yields an empty list, not an error.
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    // Sorted by byte value, so the result does not depend on the order readdir returns.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A missing file gives an empty string.
    s << in.rdbuf();
    return s.str();
}

int RunCommand(const std::string& command, std::string* output) {
    // "2>&1" merges stderr into the captured text.
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    const int status = pclose(p);
    if (output) *output = text;
    // A command killed by a signal, or a failed pclose, yields -1, the same as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunPython(const std::string& script, const std::string& args, std::string* output) {
    char name[] = "/tmp/scriptXXXXXX";
    // mkstemp creates a uniquely named file; it is closed at once and then rewritten by WriteFile
    // under that same name.
    const int fd = mkstemp(name);
    if (fd < 0) return -1;
    close(fd);
    WriteFile(name, script);
    const int status = RunCommand("/usr/bin/python3 " + std::string(name) + " " + args, output);
    // Removed whatever the command's status was.
    unlink(name);
    return status;
}

void MakeZip(const std::string& path, const std::string& body, const std::string& utc) {
    MakeDirs(path.substr(0, path.rfind('/')));
    std::string out;
    // The body is appended after the with line, so it must be indented to run inside it; the
    // archive path reaches the script as argv[1].
    if (RunPython("import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n" +
                      body,
                  path, &out) != 0)
        throw std::runtime_error("python failed: " + out);
    // Stamped last, because writing the archive sets its time to now.
    SetMTime(path, utc);
}

void CutFirstZipEntry(const std::string& path) {
    std::string out;
    // Overwrites the compressed-size field in the first local header and in the first central
    // directory record, then restores the file's original timestamps with os.utime.
    if (RunPython("import os, sys, struct\np = sys.argv[1]\nst = os.stat(p)\n"
                  "b = bytearray(open(p, 'rb').read())\n"
                  "struct.pack_into('<I', b, 18, 0xFFFFFF)\n"
                  "struct.pack_into('<I', b, b.find(b'PK\\x01\\x02') + 20, 0xFFFFFF)\n"
                  "open(p, 'wb').write(b)\nos.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))\n",
                  path, &out) != 0)
        throw std::runtime_error("python failed: " + out);
}

void StandardFixtureTest::SetUp() {
    // GTEST_SKIP returns from SetUp, and the test body then does not run.
    if (!InPrivateMountNamespace()) GTEST_SKIP() << "no mount namespace of the test's own";
    mRoots.reset(new ScopedProductionRoots);
    // On failure, ASSERT_TRUE returns before anything is built on half-mounted roots; TearDown
    // still unmounts whatever mRoots did mount.
    ASSERT_TRUE(mRoots->Ok());
    BuildStandardFixture();
}

int LogCapture::Count(const std::string& fragment) const {
    int n = 0;
    for (const Record& r : Records()) {
        // Counts records, not occurrences: a record holding the fragment twice counts once.
        if (r.text.find(fragment) != std::string::npos) ++n;
    }
    return n;
}

void BuildStandardFixture() {
    // Harbor is configured for three cards; Kestle's Service.conf has no options.
    WriteFile("/etc/opt/ZEL/Harbor/Service.conf", "[Service]\nNumberOfCards=3\n");
    WriteFile("/etc/opt/ZEL/Kestle/Service.conf", "[Service]\n");

    const std::string w = "/var/opt/ZEL/logwatched/";
    // The first card log was last written one hour and 59 minutes after the time in its name; the
    // next one was written exactly at its named time.
    WriteFileAt(w + "BrixLog1/cardlog_2014-03-01__08-00-00.txt", "brix 08\n", "2014-03-01 09:59:00");
    WriteFileAt(w + "BrixLog1/cardlog_2014-03-01__12-00-00.txt", "brix 12\n", "2014-03-01 12:00:00");
    // Near misses: a dash in the prefix, a name with no stamp, and a hidden file.
    WriteFileAt(w + "BrixLog1/card-log_2014-03-01__09-00-00.txt", "dash\n", "2014-03-01 09:00:00");
    WriteFileAt(w + "BrixLog1/notes.txt", "notes\n", "2014-03-01 09:00:00");
    WriteFileAt(w + "BrixLog1/.cardlog_2014-03-01__10-00-00.txt", "hidden\n", "2014-03-01 10:00:00");
    // Written into a scratch folder only to be zipped; zip stores the entry with the time it had
    // there.
    WriteFileAt("/var/opt/ZEL/build/cardlog_2014-02-28__08-00-00.txt", "zipped brix\n",
                "2014-02-28 08:30:00");
    MakeDirs(w + "BrixLog1/zip");
    // The cd makes the entry name bare, without the build folder.
    if (RunCommand("cd /var/opt/ZEL/build && zip -q " + w +
                   "BrixLog1/zip/cardlog_2014-02-28__08-00-00.txt.zip "
                   "cardlog_2014-02-28__08-00-00.txt") != 0)
        throw std::runtime_error("zip failed");
    // Removes the scratch folder, so only the archive remains.
    RunCommand("rm -rf /var/opt/ZEL/build");
    SetMTime(w + "BrixLog1/zip/cardlog_2014-02-28__08-00-00.txt.zip", "2014-02-28 08:30:00");
    // A .zip name with no .txt before it, holding plain text instead of an archive.
    WriteFileAt(w + "BrixLog1/zip/cardlog_2014-02-28__09-00-00.zip", "not a log\n", "2014-02-28 09:30:00");

    WriteFileAt(w + "HarborServerLog1/srv_2014-03-01__10-00-00.txt", "srv 10\n", "2014-03-01 10:30:00");
    WriteFileAt(w + "HarborServerLog1/srv_2014-03-01__14-00-00.txt", "srv 14\n", "2014-03-01 14:00:00");
    // A stamp whose day does not exist in any month.
    WriteFileAt(w + "HarborServerLog1/srv_2014-03-32__00-00-00.txt", "bad stamp\n", "2014-03-01 14:00:00");
    WriteFileAt(w + "VigilLog1/vigil_2014-03-01__06-00-00.txt", "vigil\n", "2014-03-01 06:30:00");
    // A channel number of five digits, then an existing but empty BrixLog2.
    WriteFileAt(w + "CobaltLog12000/cob_2014-03-01__05-00-00.txt", "cobalt\n", "2014-03-01 05:30:00");
    MakeDirs(w + "BrixLog2");
    WriteFileAt(w + "KestleAgentLog1/agent_2014-03-01__07-00-00.txt", "agent\n", "2014-03-01 07:30:00");

    WriteFileAt("/var/opt/ZEL/Harbor/jobs/CH1/job_2014-03-01__09-00-00.txt", "job\n", "2014-03-01 09:10:00");
    // Kestle files, including one nested a folder deeper.
    WriteFile("/var/opt/ZEL/Kestle/state.xml", "<state/>\n");
    WriteFile("/var/opt/ZEL/Kestle/sub/deep.txt", "deep\n");
    WriteFileAt("/var/opt/ZEL/Kestle/log/ws_2014-03-01__08-00-00.txt", "ws\n", "2014-03-01 08:20:00");

    const std::string c = "/var/opt/ZEL/MaintenanceServer/";
    // Collection names probing case (a.ZIP), a temporary suffix, a hidden file, a file named just
    // zip, and plain text.
    for (const char* name : {"a.ZIP", "b.zip", "c.zip.tmp", "zip", ".x.zip", "notes.txt"})
        WriteFile(c + name, std::string("collection ") + name + "\n");
    WriteFile(c + "sub/inner.zip", "inner\n");

    WriteFile("/var/log/syslog", "syslog line\n");
    WriteFile("/var/log/auth.log", "auth line\n");
    WriteFile("/var/log/apt/history.log", "apt line\n");
    // A FIFO and a dangling symlink among the plain logs; opening the FIFO for reading would
    // block.
    mkfifo("/var/log/fifo", 0644);
    symlink("/nowhere", "/var/log/dangling");

    // Lies under the home of ops from the passwd copy.
    WriteFileAt("/home/ops/.ZEL/logwatched/KestleAgentLog1/agent_2014-03-01__09-00-00.txt", "ops\n",
                "2014-03-01 09:30:00");
    // Beside /var/opt/ZEL, outside the product folders.
    WriteFile("/var/opt/outside/secret.txt", "secret\n");
}

void BuildProductUserFixture() {
    // One card, and both products name harbor as Username, so their files lie under harbor's home.
    WriteFile("/etc/opt/ZEL/Harbor/Service.conf", "[Service]\nNumberOfCards=1\nUsername=harbor\n");
    WriteFile("/etc/opt/ZEL/Kestle/Service.conf", "[Service]\nUsername=harbor\n");
    const std::string home = kProductUserZel;
    WriteFile(home + "Kestle/agent.conf", "harbor agent\n");
    WriteFileAt(home + "logwatched/BrixLog1/cardlog_2014-03-01__09-00-00.txt", "harbor card\n",
                "2014-03-01 09:30:00");
    MakeZip(home + "logwatched/BrixLog1/zip/cardlog_2014-02-28__08-00-00.txt.zip",
            "    z.writestr('zipped_harbor.txt', 'harbor zipped')\n", "2014-02-28 08:30:00");
    // Gives the tree to uid and gid 1500; a failure of the command throws.
    if (RunCommand("chown -R 1500:1500 /home/harbor") != 0) throw std::runtime_error("chown failed");

    const std::string root = kRootOnly;
    WriteFile(root + "Kestle/secret.conf", "rootsecret conf\n");
    WriteFileAt(root + "logwatched/BrixLog1/cardlog_2014-03-01__09-00-00.txt", "rootsecret card\n",
                "2014-03-01 09:30:00");
    MakeZip(root + "secret.txt.zip", "    z.writestr('zipped_secret.txt', 'rootsecret zipped')\n",
            "2014-02-28 08:30:00");
    // Strips group and other access, so only root can read the tree.
    if (RunCommand("chmod -R go-rwx " + root) != 0) throw std::runtime_error("chmod failed");
}

const char kNeedsHostRoot[] = "needs root of the host to act as the product user";

bool CanActAsProductUser() { return ZelCore::testing::IsHostRoot(); }

int RunAsProductUser(const std::string& command, std::string* output) {
    // setpriv switches to harbor's uid and gid and clears the supplementary groups before sh runs
    // the command.
    return RunCommand("setpriv --reuid 1500 --regid 1500 --clear-groups sh -c '" + command + "'", output);
}

int ArchivesHolding(const std::vector<std::string>& archives, const std::string& marker) {
    std::string args = marker;
    // The marker comes first and the archives after it, as shell words, reaching the script as
    // argv[1] and argv[2:].
    for (const std::string& archive : archives) args += " " + archive;
    std::string out;
    // Counts the archives with at least one entry whose data contains the marker; a read error
    // makes Python exit nonzero, and the result is -1.
    if (RunPython("import sys, zipfile\n"
                  "print(sum(any(sys.argv[1].encode() in z.read(n) for n in z.namelist())\n"
                  "          for z in map(zipfile.ZipFile, sys.argv[2:])))\n",
                  args, &out) != 0)
        return -1;
    // atoi reads the printed count and stops at the trailing newline.
    return std::atoi(out.c_str());
}

}  // namespace zeltest
