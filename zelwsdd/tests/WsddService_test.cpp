/*
 * Unit tests for the blank-separated QName join and split helpers, for WSDDService's matching,
 * Resolve, Add and metadata-version rules, and for the Beacon facade with and without its thread
 * object. The global replacement of the non-throwing operator new lets one test make exactly the
 * facade's thread allocation fail, so every fallback value of Beacon can be checked. FakeResult
 * stands in for IProbeQueryResult and keeps each Add call so tests can inspect what the service
 * reported. One Beacon test runs this same test binary again as child processes and compares the
 * UUIDs they print.
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <new>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zelwsdd/tests/LogCapture.h"
#include "zelwsdd/zelwsdd/Beacon.h"
#include "zelwsdd/zelwsdd/WsddService.h"

// The facade makes its thread object with a non-throwing new; this lets a
// test make that one allocation fail, to reach the facade without a thread.
static std::atomic<int> gFailNothrowNew{0};

// Replaces the global non-throwing operator new for the whole test binary. While the counter is
// positive, each call takes one from it and returns null. Setting it to 1 therefore fails only the
// next nothrow allocation. Later calls use the throwing new, and a bad_alloc from it is turned
// into null as the nothrow form requires.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The load stops the counter from going below zero in normal runs. fetch_sub returns the
    // earlier value, so only a call that took a positive count fails.
    if (gFailNothrowNew.load() > 0 && gFailNothrowNew.fetch_sub(1) > 0) return nullptr;
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

namespace ZelWsdd {
namespace {

using Strings = std::list<std::string>;

// Records every Add; null texts are kept apart from empty ones.
struct FakeResult : IProbeQueryResult {
    // hasScopes and hasXAddrs keep apart a null pointer and an empty string, since both are stored
    // as "" in the text fields.
    struct Entry {
        std::string epr, types, scopes, xaddrs;
        bool hasScopes, hasXAddrs;
        unsigned int version;
    };
    std::vector<Entry> added;
    void Add(const char* EndpointReference, const char* Types, const char* Scopes,
             unsigned int MetadataVersion, const char* XAddrs) override {
        // EndpointReference and Types are copied straight into strings, so this fake expects the
        // service to pass them non-null.
        added.push_back({EndpointReference, Types, Scopes ? Scopes : "", XAddrs ? XAddrs : "",
                         Scopes != nullptr, XAddrs != nullptr, MetadataVersion});
    }
};

// Items are joined with one blank and are not trimmed. An empty first item leaves a leading blank,
// and {"a b","c"} gives the same text as {"a","b","c"}.
TEST(QNames, JoinTable) {
    struct Case {
        Strings in;
        std::string out;
    } cases[] = {
        {{}, ""}, {{"a"}, "a"}, {{"a", "b"}, "a b"}, {{"", "b"}, " b"}, {{"a b", "c"}, "a b c"},
    };
    for (const Case& c : cases) EXPECT_EQ(JoinQNames(c.in), c.out);
}

// Only a single blank separates items, so a blank at an edge or two blanks in a row give empty
// items: "a  b" becomes three items. An empty input gives one empty item, not an empty list.
TEST(QNames, SplitTable) {
    struct Case {
        const char* in;
        Strings out;
    } cases[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a b", {"a", "b"}},
        {"a  b", {"a", "", "b"}},
        {" a ", {"", "a", ""}},
        {"a\tb", {"a\tb"}},  // only the blank separates
        {"\"\":x wsdd:y", {"\"\":x", "wsdd:y"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitQNames(c.in), c.out) << "'" << c.in << "'";
        // The output-list form must replace the list, so it starts from a list holding "old" to
        // show that entry is dropped.
        Strings out = {"old"};
        SplitQNames(c.in, out);
        EXPECT_EQ(out, c.out);
    }
}

// A null text differs from "": it leaves a given list untouched and returns an empty list, while
// "" gives one empty item.
TEST(QNames, SplitNullLeavesListAlone) {
    Strings out = {"kept"};
    SplitQNames(nullptr, out);
    EXPECT_EQ(out, Strings{"kept"});
    EXPECT_TRUE(SplitQNames(nullptr).empty());
}

// service lists three types and untyped lists none. A null, empty or all-blank probe matches both.
// Any real name matches only a service that lists every probed name, in any order, so "a c" fails
// on c. Names compare case-sensitively, and a real namespace or a wsdd or wsa5 prefix stops a
// match.
TEST(WSDDService, MatchTable) {
    WSDDService service(nullptr, "urn:uuid:1", {"a", "b", "service_name__MAINTENANCE"}, 1, nullptr, nullptr);
    WSDDService untyped(nullptr, 1);
    struct Case {
        const char* types;
        bool typed;
        bool untypedMatch;
    } cases[] = {
        {nullptr, true, true},
        {"", true, true},  // no listed types: no constraint
        {" ", true, true},
        {"a", true, false},
        {"\"\":a", true, false},  // the runtime's form of an unprefixed name
        {"\"\":service_name__MAINTENANCE", true, false},
        {"a b", true, false},
        {"b a", true, false},
        {"a  b", true, false},
        {"a c", false, false},
        {"A", false, false},            // case counts
        {"\"urn:x\":a", false, false},  // a real namespace does not match
        {"wsdd:a", false, false},
        {"\"\"", false, false},
        // The runtime's forms of an unprefixed list "a service_name__MAINTENANCE".
        {"a:a \"\":service_name__MAINTENANCE", true, false},
        {"b:b a:a \"\":a", true, false},
        {"p:a:a \"\":b", true, false},  // unknown prefix p
        {"a:b", false, false},
        {"wsa5:a", false, false},
    };
    for (const Case& c : cases) {
        const char* shown = c.types ? c.types : "(null)";
        EXPECT_EQ(service.IsMatch(c.types, nullptr), c.typed) << shown;
        EXPECT_EQ(untyped.IsMatch(c.types, nullptr), c.untypedMatch) << shown;
        EXPECT_EQ(service.IsMatch(c.types, "ldap:///ou=x"), c.typed) << "scopes are not examined: " << shown;
    }
}

// Add is called only when the probe's types match. The entry carries the endpoint and the metadata
// version given to the constructor.
TEST(WSDDService, ProbeAddsOnlyOnMatch) {
    WSDDService service(nullptr, "urn:uuid:1", {"a"}, 7, nullptr, nullptr);
    FakeResult result;
    service.OnProbe(result, "zz", nullptr);
    EXPECT_TRUE(result.added.empty());
    service.OnProbe(result, "a", nullptr);
    ASSERT_EQ(result.added.size(), 1u);
    EXPECT_EQ(result.added[0].epr, "urn:uuid:1");
    EXPECT_EQ(result.added[0].version, 7u);
}

// Only an exact, case-sensitive endpoint match is answered, so a null, a trailing blank or an
// uppercase form gets no Add.
TEST(WSDDService, ResolveTable) {
    WSDDService service(nullptr, "urn:uuid:1", {"a"}, 1, nullptr, nullptr);
    struct Case {
        const char* epr;
        bool answered;
    } cases[] = {{nullptr, false},
                 {"urn:uuid:2", false},
                 {"urn:uuid:1 ", false},
                 {"URN:UUID:1", false},
                 {"urn:uuid:1", true}};
    for (const Case& c : cases) {
        FakeResult result;
        service.OnResolve(result, c.epr);
        EXPECT_EQ(result.added.size(), c.answered ? 1u : 0u) << (c.epr ? c.epr : "(null)");
    }
}

// Empty scope and xaddr lists reach Add as null pointers, while empty types still arrive as "".
// Non-empty lists are joined with blanks, so {"s1","s2"} becomes "s1 s2".
TEST(WSDDService, AddPassesNullForEmptyScopesAndXAddrs) {
    WSDDService bare(nullptr, "urn:uuid:1", {}, 1, nullptr, nullptr);
    FakeResult result;
    bare.Add(result);
    ASSERT_EQ(result.added.size(), 1u);
    EXPECT_EQ(result.added[0].types, "");
    EXPECT_FALSE(result.added[0].hasScopes);
    EXPECT_FALSE(result.added[0].hasXAddrs);

    const Strings scopes = {"s1", "s2"};
    const Strings xaddrs = {"http://h:8070/"};
    WSDDService full(nullptr, "urn:uuid:2", {"a", "b"}, 4, &scopes, &xaddrs);
    full.Add(result);
    ASSERT_EQ(result.added.size(), 2u);
    EXPECT_EQ(result.added[1].types, "a b");
    EXPECT_EQ(result.added[1].scopes, "s1 s2");
    EXPECT_EQ(result.added[1].xaddrs, "http://h:8070/");
    EXPECT_EQ(result.added[1].version, 4u);
}

// One step of a version table: an operation and the version after it.
struct VersionStep {
    const char* what;
    void (*apply)(WSDDService&);
    unsigned int version;
};

// Starting at 10, the version rises by one only when a setter changes the stored value. Equal
// types, and {"a b"}, which joins to the same text as {"a","b"}, keep 11; the stored list stays
// {"a","b"}, as the check after the loop shows. An xaddr gives 12, clearing it 13, scopes 14,
// clearing them 15. Clearing empty xaddrs and changing the endpoint keep 15.
TEST(WSDDService, MetadataVersionTable) {
    static const Strings ab = {"a", "b"};
    static const Strings aSpaceB = {"a b"};
    static const Strings scopes = {"s"};
    const VersionStep steps[] = {
        {"types a,b", [](WSDDService& s) { s.SetTypes(ab, false); }, 11},
        {"same types", [](WSDDService& s) { s.SetTypes(ab, false); }, 11},
        {"'a b' joins the same", [](WSDDService& s) { s.SetTypes(aSpaceB, false); }, 11},
        {"xaddr", [](WSDDService& s) { s.SetXAddress("http://x/", false); }, 12},
        {"same xaddr", [](WSDDService& s) { s.SetXAddress("http://x/", false); }, 12},
        {"null xaddr clears", [](WSDDService& s) { s.SetXAddress(nullptr, false); }, 13},
        {"null xaddr again", [](WSDDService& s) { s.SetXAddress(nullptr, false); }, 13},
        {"scopes", [](WSDDService& s) { s.SetScopes(&scopes, false); }, 14},
        {"null scopes clear", [](WSDDService& s) { s.SetScopes(nullptr, false); }, 15},
        {"null xaddrs on empty", [](WSDDService& s) { s.SetXAddresses(nullptr, false); }, 15},
        {"endpoint", [](WSDDService& s) { s.SetEndpoint("urn:uuid:9", false); }, 15},
    };
    WSDDService service(nullptr, 10);
    for (const VersionStep& step : steps) {
        step.apply(service);
        EXPECT_EQ(service.GetMetadataVersion(), step.version) << step.what;
    }
    EXPECT_EQ(service.GetTypes(), ab);
    EXPECT_TRUE(service.GetXAddrs().empty());
    EXPECT_EQ(service.GetEndpoint(), "urn:uuid:9");
}

// Scopes and xaddrs given to the constructor do not change the version: the passed 3 reads back
// unchanged.
TEST(WSDDService, ConstructorSetsVersionLast) {
    const Strings scopes = {"s"};
    const Strings xaddrs = {"x"};
    WSDDService service(nullptr, "urn:uuid:1", {"a"}, 3, &scopes, &xaddrs);
    EXPECT_EQ(service.GetMetadataVersion(), 3u);
    EXPECT_EQ(service.GetScopesText(), "s");
    EXPECT_EQ(service.GetXAddrsText(), "x");
}

// SendHello with metadata version 0 logs a level-2 warning. The beacon is never started.
TEST(WSDDService, HelloWithVersionZeroWarns) {
    ZelWsddTest::LogCapture log;
    Beacon beacon("", 0, 3702);  // never started: nothing goes out
    WSDDService service(&beacon, 0);
    service.SendHello();
    const ZelWsddTest::LogRecord* warning = log.Find(
        "MetadataVersion wasn't restored from a file (it's 0)! Save this value before destroying the "
        "WSDDService "
        "and restore it when creating to ensure WSDD compatibility!");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->level, 2);
    EXPECT_EQ(warning->module, "WSDDService : SendHello");
    EXPECT_EQ(warning->line, 158);
    EXPECT_EQ(warning->file, "zelwsdd/zelwsdd/WsddService");

    // The text is copied before the first record goes away. A second capture then checks that a
    // service with version 1 logs no such warning from Hello or Bye.
    const std::string text = warning->text;
    WSDDService versioned(&beacon, 1);
    ZelWsddTest::LogCapture quiet;
    versioned.SendHello();
    versioned.SendBye();
    EXPECT_EQ(quiet.Find(text), nullptr);
}

// The counter is 1 only around the construction, so only the facade's thread allocation fails.
// Without a thread, setters are ignored and getters give fixed values: 5 calls but keep-alive off,
// IO timeout 0, listen timeout -100000, and an empty UUID. Every action returns false, and
// HasError reports the missing thread.
TEST(Beacon, WithoutThreadDefaults) {
    gFailNothrowNew = 1;
    Beacon beacon("", 0, 3702);
    gFailNothrowNew = 0;
    auto observer = boost::shared_ptr<IBeaconObserver>(new WSDDService(nullptr, 1));
    beacon.SetMaxKeepAliveCalls(7);
    beacon.SetIOTimeout(3);
    beacon.SetSoapLoggingEnabled(true);
    beacon.SetListenTimeout(-5);
    EXPECT_FALSE(beacon.IsKeepAliveEnabled());
    EXPECT_EQ(beacon.GetMaxKeepAliveCalls(), 5u);
    EXPECT_FALSE(beacon.HasIOTimeout());
    EXPECT_EQ(beacon.GetIOTimeout(), 0);
    EXPECT_FALSE(beacon.IsSoapLoggingEnabled());
    EXPECT_EQ(beacon.GetListenTimeout(), -100000);
    EXPECT_EQ(beacon.GenerateUUID(), "");
    EXPECT_FALSE(beacon.Start());
    EXPECT_FALSE(beacon.IsRunning());
    EXPECT_FALSE(beacon.WaitForThreadRunning(0));
    EXPECT_FALSE(beacon.AddObserver(observer));
    EXPECT_FALSE(beacon.RemoveObserver(observer));
    beacon.SendHello("urn:x", "t", nullptr, 1, nullptr);
    beacon.SendBye("urn:x", "t", nullptr, 1, nullptr);
    beacon.Stop();
    EXPECT_TRUE(beacon.HasError());
    EXPECT_EQ(beacon.GetErrorString(), "CRITICAL error: no thread");
}

// With a thread, keep-alive is on by default and turns off once the call limit is 0. A negative IO
// timeout is kept as given.
TEST(Beacon, WithThreadDefaults) {
    Beacon beacon("", 0, 3702);
    EXPECT_EQ(beacon.GetMaxKeepAliveCalls(), 5u);
    EXPECT_TRUE(beacon.IsKeepAliveEnabled());
    EXPECT_EQ(beacon.GetListenTimeout(), -100000);
    EXPECT_FALSE(beacon.HasIOTimeout());
    EXPECT_FALSE(beacon.IsSoapLoggingEnabled());
    EXPECT_FALSE(beacon.IsRunning());
    EXPECT_FALSE(beacon.HasError());
    beacon.SetMaxKeepAliveCalls(0);
    EXPECT_FALSE(beacon.IsKeepAliveEnabled());
    beacon.SetIOTimeout(-5000);
    EXPECT_EQ(beacon.GetIOTimeout(), -5000);
}

// The thread object makes UUIDs before Start. Each is "urn:uuid:" plus 36 characters, and 1000
// calls in a row never repeat.
TEST(Beacon, GenerateUUIDBeforeStart) {
    Beacon beacon("", 0, 3702);
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = beacon.GenerateUUID();
        ASSERT_EQ(uuid.rfind("urn:uuid:", 0), 0u) << uuid;
        ASSERT_EQ(uuid.size(), 9u + 36u) << uuid;
        EXPECT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
    }
}

// Lowercase RFC 4122 text: version 4, variant 10xx.
const std::regex kRandomUuid("urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(Beacon, UuidsAreVersionFourWithRandomBits) {
    Beacon beacon("", 0, 3702);
    for (int i = 0; i < 100; ++i) {
        const std::string uuid = beacon.GenerateUUID();
        EXPECT_TRUE(std::regex_match(uuid, kRandomUuid)) << uuid;
    }
}

// Run as a child of DistinctAcrossProcesses: prints two identities.
TEST(Beacon, PrintUuidsForParent) {
    // Skipped in a normal run; only the environment variable set by the parent's command enables
    // it.
    if (std::getenv("ZELWSDD_PRINT_UUIDS") == nullptr) GTEST_SKIP() << "only as a child process";
    Beacon first("", 0, 3702);
    Beacon second("", 0, 3702);
    std::printf("UUID %s\nUUID %s\n", first.GenerateUUID().c_str(), second.GenerateUUID().c_str());
}

// Runs this binary 20 times through /proc/<pid>/exe, filtered to the print test. Each child prints
// two UUIDs from two beacons, giving 40 that must all differ. tails drops the prefix and the first
// group and must also hold 40, so the UUIDs may not differ only in that first group.
TEST(Beacon, UuidsDistinctAcrossProcesses) {
    const std::string command = "ZELWSDD_PRINT_UUIDS=1 /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_filter=Beacon.PrintUuidsForParent 2>/dev/null";
    std::set<std::string> all;
    std::set<std::string> tails;  // everything after the first, clock-like group
    int processes = 0;
    for (int run = 0; run < 20; ++run) {
        FILE* child = popen(command.c_str(), "r");
        ASSERT_NE(child, nullptr);
        char line[256];
        int got = 0;
        while (std::fgets(line, sizeof(line), child) != nullptr) {
            std::string text(line);
            if (text.rfind("UUID ", 0) != 0) continue;
            // Removes "UUID " and the newline. For a 51-character line holding a 45-character
            // UUID, find_last_not_of gives 49, and substr(5, 45) keeps exactly the UUID.
            text = text.substr(5, text.find_last_not_of("\n") - 4);
            EXPECT_TRUE(std::regex_match(text, kRandomUuid)) << text;
            all.insert(text);
            // 9 skips "urn:uuid:" and 9 more skip the eight hex digits and dash of the first
            // group.
            tails.insert(text.substr(9 + 9));
            ++got;
        }
        // pclose gives the child's exit status; 0 means the child's test run passed.
        EXPECT_EQ(pclose(child), 0);
        EXPECT_EQ(got, 2);
        processes += got == 2 ? 1 : 0;
    }
    ASSERT_EQ(processes, 20);
    EXPECT_EQ(all.size(), 40u);
    EXPECT_EQ(tails.size(), 40u) << "identities differ only in their first group";
}

// Null and already-listed observers are refused. Removing a listed one succeeds once and then
// fails.
TEST(Beacon, ObserverListRules) {
    Beacon beacon("", 0, 3702);
    auto a = boost::shared_ptr<IBeaconObserver>(new WSDDService(nullptr, 1));
    auto b = boost::shared_ptr<IBeaconObserver>(new WSDDService(nullptr, 1));
    EXPECT_FALSE(beacon.AddObserver(boost::shared_ptr<IBeaconObserver>()));
    EXPECT_TRUE(beacon.AddObserver(a));
    EXPECT_FALSE(beacon.AddObserver(a));
    EXPECT_TRUE(beacon.AddObserver(b));
    EXPECT_TRUE(beacon.RemoveObserver(a));
    EXPECT_FALSE(beacon.RemoveObserver(a));
    EXPECT_FALSE(beacon.RemoveObserver(boost::shared_ptr<IBeaconObserver>()));
}

// Stop on a never-started beacon returns quietly. WaitForThreadRunning(0) then returns false at
// once.
TEST(Beacon, StopWithoutStartIsHarmless) {
    Beacon beacon("", 0, 3702);
    beacon.Stop();
    EXPECT_FALSE(beacon.IsRunning());
    EXPECT_FALSE(beacon.WaitForThreadRunning(0));
}

}  // namespace
}  // namespace ZelWsdd
