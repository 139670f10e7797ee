#ifndef ZELMAINTENANCE_SERVICE_TESTS_FIXTUREROOTS_H
#define ZELMAINTENANCE_SERVICE_TESTS_FIXTUREROOTS_H

// The service reads and writes fixed production folders (/etc/opt, /var/opt,
// /var/log, /tmp, users' homes). Tests give each of them a fresh tmpfs in a
// private mount namespace of the test process, so the host's files are never
// seen or touched. Run by any other user than root, the test process is first
// mapped to root of a user namespace and given a root folder of its own (see
// FixtureRoots.cpp); then only what needs other users' identities is skipped
// (CanActAsProductUser). The time zone is UTC.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelcore/testing/LogCapture.h"

namespace zeltest {

// Call once, before any thread starts (done by a global test environment
// when FixtureRoots.cpp is linked). False when namespaces are not available.
bool EnterPrivateMountNamespace();
bool InPrivateMountNamespace();

// Mounts a fresh tmpfs over each production root for the life of the object
// (unmounted again on destruction). /etc/passwd gets a copy that also knows
// the user "ops" with home /home/ops and the product user "harbor" (uid and
// gid 1500) with home /home/harbor.
class ScopedProductionRoots {
public:
    ScopedProductionRoots();
    ~ScopedProductionRoots();
    ScopedProductionRoots(const ScopedProductionRoots&) = delete;
    ScopedProductionRoots& operator=(const ScopedProductionRoots&) = delete;

    bool Ok() const { return mOk; }
    // Replaces the tmpfs at `root` by one limited to `bytes`.
    bool RemountLimited(const std::string& root, unsigned long long bytes);

private:
    std::vector<std::string> mMounted;
    bool mOk = false;
};

// Fresh production roots holding the standard fixture tree (see
// BuildStandardFixture) for each test; skipped without a mount namespace.
// A subclass's SetUp calls this one first and returns when it skipped or failed.
class StandardFixtureTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { mRoots.reset(); }

    std::unique_ptr<ScopedProductionRoots> mRoots;
};

// File helpers (paths are absolute; parents are created).
void MakeDirs(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// Local UTC time "2014-03-01 09:59:00" as the file's modification time.
void SetMTime(const std::string& path, const std::string& utc);
void WriteFileAt(const std::string& path, const std::string& content, const std::string& utc);
void MakeSparseFile(const std::string& path, unsigned long long size);
bool Exists(const std::string& path);
std::vector<std::string> ListDir(const std::string& path);  // sorted, hidden included
std::string ReadFile(const std::string& path);

// Runs a shell command; returns its exit status and captures stdout+stderr.
int RunCommand(const std::string& command, std::string* output = nullptr);

// Runs a Python script with Debian's interpreter and the shell words `args`;
// returns its exit status and captures its output.
int RunPython(const std::string& script, const std::string& args, std::string* output = nullptr);

// Makes the zip archive `path` with Python's zipfile (`body`, indented, runs
// with z open for writing, deflating by default), last written at `utc`.
// Throws std::runtime_error when Python fails.
void MakeZip(const std::string& path, const std::string& body, const std::string& utc);

// Sets the compressed size of the first entry of the archive `path`, in its
// local and central header alike, beyond the end of the archive: an entry
// that cannot be read whole. Keeps the file's modification time.
void CutFirstZipEntry(const std::string& path);

// Collects the log records of ZelCore::Log while it lives.
class LogCapture : public ZelCore::testing::LogCapture {
public:
    using Record = ZelCore::testing::LogRecord;
    // How many records contain `fragment` in their text.
    int Count(const std::string& fragment) const;
};

// The standard fixture tree of the log tests (see FixtureRoots.cpp).
void BuildStandardFixture();

// The product user harbor (uid and gid 1500).
const uid_t kProductUser = 1500;
// harbor's product folder and a tree beside it that only root can read; every
// file of that tree holds kRootSecret.
const char kProductUserZel[] = "/home/harbor/.ZEL/";
const char kRootOnly[] = "/var/opt/rootonly/";
const char kRootSecret[] = "rootsecret";

// harbor as Username of both products, their logs in harbor's home: the
// agent file Kestle/agent.conf, channel 1's logwatched/BrixLog1/
// cardlog_2014-03-01__09-00-00.txt and zip/cardlog_2014-02-28__08-00-00.txt.zip
// (entry zipped_harbor.txt). The root-only tree holds Kestle/secret.conf,
// logwatched/BrixLog1/cardlog_2014-03-01__09-00-00.txt and secret.txt.zip
// (entry zipped_secret.txt).
void BuildProductUserFixture();

// Only root of the host can give files to harbor and act as harbor; a test
// of that skips with kNeedsHostRoot when this is false.
bool CanActAsProductUser();
extern const char kNeedsHostRoot[];

// Runs a shell command as harbor, with harbor's group only.
int RunAsProductUser(const std::string& command, std::string* output = nullptr);

// How many of the archives hold `marker` in the data of an entry, as Python's
// zipfile reads them; -1 when an archive cannot be read.
int ArchivesHolding(const std::vector<std::string>& archives, const std::string& marker);

}  // namespace zeltest

#endif
