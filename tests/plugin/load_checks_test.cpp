// The plug-in's load-time binding, checked by really loading libzelkalac.so
// with dlopen beside hosts that report different versions or withhold a
// table. The binding is fixed at load, so every host variant runs in a fresh
// child process (the load probe) whose output is compared here.
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

const char kDiagnostic[] = "ZELKALAC: Incorrect ZELK version (2.4 is required)\n";

struct ProbeRun {
    int status = -1;
    std::string out;
    std::string err;
    std::map<std::string, std::string> values; // "name value" lines of stdout
};

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the probe with the host's test controls in its environment.
ProbeRun RunProbe(const std::vector<std::string> &settings) {
    ProbeRun run;
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, "ZELK_TEST_", 10) != 0) env.push_back(*e);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    char outName[] = "/tmp/zelk-probe-out-XXXXXX";
    char errName[] = "/tmp/zelk-probe-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    // Any file that is not MPEG-4 will do for the plug-in to refuse: the probe itself.
    std::string probe = LOAD_PROBE_PATH, plugin = PluginPath();
    char *argv[] = {&probe[0], &plugin[0], &probe[0], nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, probe.c_str(), &actions, nullptr, argv, envp.data()) == 0) {
        waitpid(pid, &run.status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(outFd);
    close(errFd);
    run.out = Slurp(outName);
    run.err = Slurp(errName);
    unlink(outName);
    unlink(errName);
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t space = line.find(' ');
        if (space != std::string::npos) run.values[line.substr(0, space)] = line.substr(space + 1);
    }
    return run;
}

size_t Count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

struct HostVariant {
    const char *name;
    std::vector<std::string> settings;
    bool usable;
    bool coreTable = true; // the host answers option 0x8000
};

void PrintTo(const HostVariant &v, std::ostream *os) {
    *os << v.name;
}

class LoadChecks : public ::testing::TestWithParam<HostVariant> {};

TEST_P(LoadChecks, BindsOrRefusesAtLoad) {
    const HostVariant &v = GetParam();
    const ProbeRun run = RunProbe(v.settings);
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << "probe failed\nstdout:\n"
                                                                       << run.out << "\nstderr:\n"
                                                                       << run.err;

    // The line comes during dlopen (between the probe's two lines), at most once.
    const std::string expectErr =
        std::string("probe: loading\n") + (v.usable ? "" : kDiagnostic) + "probe: loaded\n";
    EXPECT_EQ(run.err, expectErr);
    EXPECT_EQ(Count(run.err, kDiagnostic), v.usable ? 0u : 1u);

    EXPECT_EQ(run.values.at("open-files"), "0");
    EXPECT_EQ(run.values.at("live-streams"), "0");
    if (v.usable) {
        EXPECT_EQ(run.values.at("query0"), "1");
        EXPECT_EQ(run.values.at("query1"), "1");
        EXPECT_EQ(run.values.at("file"), "0 41"); // a real refusal, by the file's content
        EXPECT_EQ(run.values.at("user1"), "0 20");
        EXPECT_EQ(run.values.at("url").substr(0, 2), "0 ");
        return;
    }
    EXPECT_EQ(run.values.at("query0"), "0");
    EXPECT_EQ(run.values.at("query1"), "0");
    EXPECT_EQ(run.values.at("proc-calls"), "0"); // the procedures are never touched
    // With a core table the refusal is reported as 43, the version test coming
    // before the buffering test; without one nothing can be reported, so the
    // error left before each call (5, a bad handle) is still there.
    const std::string refused = v.coreTable ? "0 43" : "0 5";
    for (const char *entry : {"file", "url", "user1", "user0"}) {
        EXPECT_EQ(run.values.at(entry), refused) << entry;
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostVariants, LoadChecks,
    ::testing::Values(HostVariant{"Default", {}, true},
                      HostVariant{"V2_4_0_0", {"ZELK_TEST_VERSION=0x02040000"}, true},
                      HostVariant{"V2_4_255_255", {"ZELK_TEST_VERSION=0x0204ffff"}, true},
                      HostVariant{"V2_3", {"ZELK_TEST_VERSION=0x02030000"}, false},
                      HostVariant{"V2_3_255_255", {"ZELK_TEST_VERSION=0x0203ffff"}, false},
                      HostVariant{"V2_5", {"ZELK_TEST_VERSION=0x02050000"}, false},
                      HostVariant{"NoCoreTable", {"ZELK_TEST_NO_CORE_TABLE=1"}, false, false},
                      HostVariant{"NoJavaTable", {"ZELK_TEST_NO_JAVA_TABLE=1"}, false},
                      HostVariant{"WrongVersionAndNoJavaTable",
                                  {"ZELK_TEST_VERSION=0x02050000", "ZELK_TEST_NO_JAVA_TABLE=1"},
                                  false}),
    [](const ::testing::TestParamInfo<HostVariant> &info) { return std::string(info.param.name); });

} // namespace
