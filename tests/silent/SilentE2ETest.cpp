// The real ZOLTUpdate binary, copied into a temporary application directory,
// against nginx on 127.0.0.1: a whole silent run with the client restart, and a
// second instance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "platform/configfile/ConfigFile.h"
#include "platform/crypt/MD5.h"
#include "platform/crypt/ZstdPatch.h"
#include "platform/win32/Shell.h"
#include "platform/win32/Window.h"
#include "tests/silent/SilentE2E.h"
#include "update/DeltaOffers.h"
#include "update/UpdateRecord.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The release goes in, the three stores record it (Config.dat read with the
// Linux zolt-config whatever the updater's system: one format), and the client
// is started five seconds later.
TEST_F(SilentE2ETest, NewerVersionIsInstalledAndTheClientRestartedFiveSecondsLater) {
  const std::string client = ReadTextFile(Env("ZOLT_CLIENT_BIN"));
  ASSERT_FALSE(client.empty());
  const FileSet old = {{"ZOLTClient.exe", client}, {"version.txt", "4.0.9"}, {"data\\strings.ini", "old"}};
  const FileSet release = {{"ZOLTClient.exe", client},
                           {"version.txt", "4.1.0"},
                           {"data\\strings.ini", "new"},
                           {"data\\skins\\blue.skin", "blue"}};
  NginxServer server(pub);
  Install(old, "4.0.9", server.port());
  ResetRegistryKey(true);
  fs::permissions(app + "ZOLTClient.exe", fs::perms(0755));
  Publish(pub, 1, release, {"4.1.0", "GD"});

  const auto start = Clock::now();
  EXPECT_EQ(Wait(Start()), 0);
  const auto ended = Clock::now();
  EXPECT_EQ(ReadTextFile(work / "run.out") + ReadTextFile(work / "run.err"), "") << "a successful run is quiet";
  // ...on stderr; the log tells what happened, and the server what runs where.
  const std::string log = ReadTextFile(app + "ZOLTUpdate.log");
  for (const std::string& line : std::vector<std::string>{
           "started: silent program update", "installed version \"4.0.9\", region \"GD\"",
           "servers 127.0.0.1 = 127.0.0.1:" + std::to_string(server.port()), "downloaded 3 of 3 files, 12 bytes in ",
           "installed version 4.1.0: 3 files:", "outcome: exit 0, up to date",
           // The client the run started is judged as started since the commit.
           "version 4.1.0 confirmed: its client's window appeared after "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_NE(server.AgentLog().find("/1/UpdateConfig.ini ZOLTUpdate/1."), std::string::npos) << server.AgentLog();
  EXPECT_NE(server.AgentLog().find(" (installed 4.0.9)\n"), std::string::npos) << server.AgentLog();
  EXPECT_EQ(Installed(), WithNativeNames(release));
  EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.1.0");
  EXPECT_FALSE(fs::exists(app + "UPDATE/Program"));

  ASSERT_TRUE(WaitFor([&] { return ReadTextFile(app + "client.log").find("started") != std::string::npos; }));
  const double seconds = std::chrono::duration<double>(ended - start).count();
  std::printf("updater ran %.2f s including the client start delay\n", seconds);
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 15.0);
  EXPECT_NE(ReadTextFile(app + "client.log").find("started version 4.1.0"), std::string::npos);
  EXPECT_EQ(ReadTextFile(app + "ZOLTClient.exe"), client) << "the client binary kept its bytes";

  const ChildResult config = RunChild({Env("ZOLT_CONFIG_BIN"), "get", app + "Config.dat", "Update", "Version"});
  EXPECT_EQ(config.out, "4.1.0\n") << config.err;
  const std::string today = FormatLocalTime("%Y-%m-%d");
  EXPECT_EQ(ReadConfig(app + "UpdateRecord.dat", today, "NewVersion"), "4.1.0");
  EXPECT_EQ(ReadConfig(app + "UpdateRecord.dat", today, "IsSucceed"), "1");
  EXPECT_EQ(RegistryValue("Version"), "4.1.0");
  EXPECT_EQ(RegistryValue("InstallPath"), AppAsTheUpdaterSeesIt());
}

// Names in Chinese reach the file system as the manifest gives them (on
// Windows through the UTF-8 code page of the manifest resource, or W calls),
// and so does a component update into a folder of its own.
TEST_F(SilentE2ETest, ChineseNamesAndAComponentInstallUnderTheirRightNames) {
  const FileSet old = {{"version.txt", "4.0.9"}, {"数据\\旧.txt", "旧"}};
  const FileSet release = {{"version.txt", "4.1.0"}, {"数据\\说明.txt", "新的说明"}, {"皮肤\\蓝色\\主题.ini", "蓝"}};
  const FileSet component = {{"引擎.dll", "engine 2"}, {"res\\图标.png", "png"}};
  NginxServer server(pub);
  Install(old, "4.0.9", server.port());
  Publish(pub, 1, release, {"4.1.0", "GD"});
  Publish(pub, 5, component, {});
  EXPECT_EQ(Wait(Start()), 0) << ReadTextFile(work / "run.err");
  FileSet expected = WithNativeNames(release);
  expected["数据/旧.txt"] = "旧";  // not in the release: left as it is
  EXPECT_EQ(Installed(), expected);
  EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.1.0");

  EXPECT_EQ(Wait(Start({"-silent", "-t:5", "-d:Plugins"})), 0) << ReadTextFile(work / "run.err");
  FileSet installed = ReadTree(app + "Plugins/");
  EXPECT_EQ(installed.erase("config.ini"), 1u) << "the component's manifest is kept beside its files";
  EXPECT_EQ(installed, WithNativeNames(component));
  EXPECT_EQ(Requests(server, "/5/%E5%BC%95%E6%93%8E.dll"), 1) << server.AccessLog();
}

// The updater alone in its folder, without its dialog module (ZOLTUpdateUI.so
// or .dll), refuses the interactive mode with its cause, and touches nothing.
TEST_F(SilentE2ETest, InteractiveModeWithoutTheDialogsIsRefusedWithItsCause) {
  NginxServer server(pub);
  Install({{"version.txt", "4.0.9"}}, "4.0.9", server.port());
  Publish(pub, 1, {{"version.txt", "4.1.0"}}, {"4.1.0", "GD"});
  // The program cannot give what was asked of it here (2), on both systems.
  EXPECT_EQ(Wait(Start({})), 2);
  EXPECT_NE(ReadTextFile(work / "run.err"), "") << "refused without a cause";
  EXPECT_EQ(Requests(server, "/1/UpdateConfig.ini"), 0);
  EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.0.9");
}

// On Windows an installed program that is running cannot be overwritten, but
// it can be renamed: it goes aside to ".bak" and the new copy takes its name.
TEST_F(SilentE2ETest, AProgramFileInUseIsInstalledThroughItsBackup) {
  if (!WindowsTarget()) GTEST_SKIP() << "Linux replaces a running program's file in place";
  const std::string client = ReadTextFile(Env("ZOLT_CLIENT_BIN"));
  ASSERT_FALSE(client.empty());
  // Bytes after the image are not loaded: the new copy is a valid program.
  const FileSet old = {{"bin\\helper.exe", client}, {"version.txt", "4.0.9"}};
  const FileSet release = {{"bin\\helper.exe", client + "release 4.1.0"}, {"version.txt", "4.1.0"}};
  NginxServer server(pub);
  Install(old, "4.0.9", server.port());
  Publish(pub, 1, release, {"4.1.0", "GD"});
  // Runs until the test's folder is removed.
  const pid_t holder = StartClient({"--hold"}, "bin/helper.exe");
  ASSERT_TRUE(WaitFor([&] { return ReadTextFile(app + "bin/client.log").find(" holding") != std::string::npos; }, 30000))
      << "the helper did not start";
  ASSERT_EQ(::waitpid(holder, nullptr, WNOHANG), 0) << "the helper ended early";

  EXPECT_EQ(Wait(Start()), 0) << ReadTextFile(work / "run.err");
  EXPECT_EQ(ReadTextFile(app + "bin/helper.exe"), release.at("bin\\helper.exe"));
  EXPECT_EQ(ReadTextFile(app + "bin/helper.exe.bak"), client) << "the running copy went aside";
  EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.1.0");
  ::kill(holder, SIGKILL);
  Wait(holder);
}

// A folder below the installation that leads elsewhere (a symbolic link on
// Linux, a reparse point such as a junction on Windows) receives nothing: the
// run fails and says why.
TEST_F(SilentE2ETest, ALinkedFolderBelowTheInstallationIsRefused) {
  const FileSet old = {{"version.txt", "4.0.9"}};
  const FileSet release = {{"version.txt", "4.1.0"}, {"data\\strings.ini", "new"}};
  NginxServer server(pub);
  Install(old, "4.0.9", server.port());
  Publish(pub, 1, release, {"4.1.0", "GD"});
  fs::create_directories(work / "outside");
  // Wine 8 cannot make a junction (no FSCTL_SET_REPARSE_POINT, and its
  // "mklink /J" fails); it shows a folder link made here as what a junction
  // is to the API: a folder with FILE_ATTRIBUTE_REPARSE_POINT.
  fs::create_directory_symlink(work / "outside", app + "data");
  ASSERT_TRUE(fs::is_directory(app + "data"));

  EXPECT_EQ(Wait(Start()), 1);
  EXPECT_FALSE(fs::exists(work / "outside/strings.ini")) << "written through the link";
  EXPECT_NE(ReadTextFile(work / "run.err"), "") << "a refusal without a cause";
  EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.0.9");
}

// --check: what a run would install, on stdout, with exit 10, while nothing
// in the installation changes (no staging, no kept manifest, no serial, no
// digest cache, no store); 0 once a run has installed it, 1 without a server.
TEST_F(SilentE2ETest, CheckSaysWhatARunWouldInstallAndChangesNothing) {
  const FileSet old = {{"version.txt", "4.0.9"}, {"data\\strings.ini", "old"}, {"same.txt", "same"}};
  const FileSet release = {{"version.txt", "4.1.0"},
                           {"data\\strings.ini", "newer"},
                           {"same.txt", "same"},
                           {"data\\skins\\blue.skin", "blue"}};
  auto server = std::make_unique<NginxServer>(pub);
  // Every file with its bytes, and every folder.
  const auto wholeTree = [&] {
    FileSet tree = ReadTree(app);
    tree.erase("ZOLTUpdate.log");  // every run is logged
    for (const auto& entry : fs::recursive_directory_iterator(app))
      if (entry.is_directory()) tree[entry.path().string() + "/"] = "";
    return tree;
  };
  const auto check = [&](const std::vector<std::string>& args, int status, const std::string& said) {
    const FileSet before = wholeTree();
    EXPECT_EQ(Wait(Start(args, "check")), status) << ReadTextFile(work / "check.err");
    EXPECT_NE(ReadTextFile(work / "check.out").find(said), std::string::npos) << ReadTextFile(work / "check.out");
    EXPECT_EQ(wholeTree(), before) << args[0];
  };
  for (const bool signed_ : {false, true}) {
    SCOPED_TRACE(signed_ ? "signed" : "unsigned");
    fs::remove_all(pub);
    Install(old, "4.0.9", server->port());
    Publish(pub, 1, release, {"4.1.0", "GD"});
    if (signed_) {
      const Ed25519KeyFiles key = MakeEd25519Key(work.path(), "signer");
      fs::copy_file(key.publicKey, app + "ZOLTUpdate.pub");
      SignPublished(pub, 1, key.privateKey, 7);
    }
    check({"--check"}, 10,
          "update available: version \"4.1.0\" (region \"GD\"), installed \"4.0.9\": 3 files to install, 14 bytes\n");
    EXPECT_EQ(ReadTextFile(work / "check.err"), "");
    EXPECT_NE(ReadTextFile(app + "ZOLTUpdate.log").find("outcome: exit 10, checked: an update is available"),
              std::string::npos);
    EXPECT_EQ(Wait(Start()), 0) << ReadTextFile(work / "run.err");
    check({"--check"}, 0, "up to date: installed version \"4.1.0\" (region \"GD\")\n");
  }
  // A component: its folder and type as a run takes them.
  fs::remove(app + "ZOLTUpdate.pub");
  Publish(pub, 5, {{"a.txt", "component"}}, {});
  check({"--check", "-t:5", "-d:Plugin"}, 10, "update available: component \"Plugin\": 1 file to install, 9 bytes\n");
  server.reset();
  check({"--check"}, 1, "");
  EXPECT_NE(ReadTextFile(work / "check.err").find("cannot connect to 127.0.0.1:"), std::string::npos)
      << ReadTextFile(work / "check.err");
}

// A per-user installation of a second user (nobody): a run by root refuses
// and creates nothing, so the installation stays its user's; that user's own
// run installs, and everything it wrote is that user's.
TEST_F(SilentE2ETest, ARunByAnotherUserThanTheOwnerRefusesAndTakesNothing) {
  constexpr uid_t kNobody = 65534;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hand an installation to a second user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv (util-linux) to run as a second user";
  const FileSet old = {{"version.txt", "4.0.9"}, {"data\\strings.ini", "old"}};
  const FileSet release = {{"version.txt", "4.1.0"}, {"data\\strings.ini", "new"}};
  NginxServer server(pub);
  Install(old, "4.0.9", server.port());
  Publish(pub, 1, release, {"4.1.0", "GD"});
  // The second user reaches its installation and owns its runtime folder.
  fs::permissions(work.path(), fs::perms(0755));
  for (const auto& entry : fs::recursive_directory_iterator(app))
    ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(app.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(runtime.c_str(), kNobody, kNobody), 0);
  const FileSet before = ReadTree(app);

  for (const std::vector<std::string>& args : {std::vector<std::string>{"-silent"}, {"--check"}, {}}) {
    EXPECT_EQ(Wait(Start(args)), 1);
    const std::string err = ReadTextFile(work / "run.err");
    EXPECT_NE(err.find("belongs to nobody (uid 65534), but this run is root (uid 0)"), std::string::npos) << err;
    EXPECT_EQ(ReadTree(app), before) << "not even a log";
    EXPECT_FALSE(fs::exists(app + "UPDATE"));
  }

  EXPECT_EQ(
      Wait(Start({"-silent"}, "nobody", {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"})), 0)
      << ReadTextFile(work / "nobody.err");
  EXPECT_EQ(Installed(), WithNativeNames(release));
  EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.1.0");
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    struct stat status {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kNobody) << entry.path();
  }
  EXPECT_TRUE(fs::exists(app + "ZOLTUpdate.log"));
  EXPECT_TRUE(fs::exists(app + "UPDATE.kept"));
}

// A metered connection, as NetworkManager (a stand-in on a private bus) tells
// it: a silent run fetches the manifest, leaves the files for later, says
// "deferred" in the log and exits 0. Where nobody can tell, nothing changes.
TEST_F(SilentE2ETest, AMeteredConnectionDefersTheDownloads) {
  if (!fs::exists("/usr/bin/dbus-daemon")) GTEST_SKIP() << "needs dbus-daemon for a private bus";
  TempDir bus;
  ChildProcess daemon({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, bus / "daemon.out");
  std::string address;
  ASSERT_TRUE(WaitFor([&] {
    address = ReadTextFile(bus / "daemon.out");
    return address.find('\n') != std::string::npos;
  }));
  address.resize(address.find('\n'));
  const FileSet old = {{"version.txt", "4.0.9"}};
  const FileSet release = {{"version.txt", "4.1.0"}, {"new.txt", "new"}};
  NginxServer server(pub);
  const struct {
    const char* what;
    int metered;  // NetworkManager's answer; 0: no NetworkManager on the bus; -1: no bus at all
    const char* onMetered;
    bool deferred;
    bool component = false;  // -silent -t:5 -d:Plugin instead of the program
  } cases[] = {
      {"metered, a component", 1, "", true, true},
      {"metered", 1, "", true},
      {"guessed metered", 3, "", true},
      {"metered, deferring in capitals", 1, "DEFER", true},
      {"metered, downloads allowed", 1, "allow", false},
      {"not metered", 2, "", false},
      {"guessed not metered", 4, "", false},
      {"no NetworkManager on the bus", 0, "", false},
      {"no system bus", -1, "", false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string said = bus / ("standin" + std::to_string(++row) + ".out");
    Install(old, "4.0.9", server.port());
    Publish(pub, 1, release, {"4.1.0", "GD"});
    Publish(pub, 5, {{"p.txt", "plugin"}}, {});
    if (*c.onMetered != 0) CCryptConfigFile(app + "Config.dat", "").WriteString("Update", "OnMetered", c.onMetered);
    std::unique_ptr<ChildProcess> standIn;
    if (c.metered > 0) {
      standIn = std::make_unique<ChildProcess>(
          std::vector<std::string>{"/usr/bin/python3", Env("ZOLT_NM_STANDIN"), address, std::to_string(c.metered)},
          said);
      ASSERT_TRUE(WaitFor([&] { return ReadTextFile(said).find("ready") != std::string::npos; })) << ReadTextFile(said);
    }
    extraEnvironment = {"DBUS_SYSTEM_BUS_ADDRESS=" + (c.metered >= 0 ? address : "unix:path=" + bus / "none")};
    const int before = Requests(server, "/1/new.txt");
    const std::vector<std::string> args =
        c.component ? std::vector<std::string>{"-silent", "-t:5", "-d:Plugin"} : std::vector<std::string>{"-silent"};
    EXPECT_EQ(Wait(Start(args)), 0) << ReadTextFile(work / "run.err");
    const std::string log = ReadTextFile(app + "ZOLTUpdate.log");
    if (c.component) {
      EXPECT_FALSE(fs::exists(app + "Plugin/p.txt"));
      EXPECT_EQ(Requests(server, "/5/p.txt"), 0);
      EXPECT_NE(log.find("deferred: 1 file (6 bytes) left to download"), std::string::npos) << log;
    } else if (c.deferred) {
      EXPECT_EQ(Installed(), WithNativeNames(old));
      EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.0.9");
      EXPECT_EQ(Requests(server, "/1/new.txt"), before) << "no file is fetched";
      EXPECT_NE(log.find("the connection is metered (NetworkManager says Metered=" + std::to_string(c.metered) + ")"),
                std::string::npos)
          << log;
      EXPECT_NE(log.find("deferred: 2 files (8 bytes) left to download on a connection that is not metered"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(Installed(), WithNativeNames(release));
      EXPECT_EQ(log.find("deferred"), std::string::npos) << log;
    }
    EXPECT_EQ(ReadTextFile(work / "run.err"), "");
  }
  extraEnvironment.clear();
}

// Limits an operator or a service manager may set: the run still installs
// the release, with fewer hands where it has to.
TEST_F(SilentE2ETest, TightLimitsStillInstallTheRelease) {
  FileSet old, release;
  for (int i = 0; i < 40; ++i) {
    old["f" + std::to_string(i) + ".bin"] = "old";
    release["f" + std::to_string(i) + ".bin"] = "new " + std::to_string(i);
  }
  NginxServer server(pub);
  Publish(pub, 1, release, {"4.1.0", "GD"});
  const struct {
    const char* what;
    std::vector<std::string> wrapper;
  } cases[] = {
      // RLIMIT_NPROC holds for users other than root only: as nobody, with
      // one process allowed, no hashing thread can start.
      {"no thread can be started",
       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/prlimit", "--nproc=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Install(old, "4.0.9", server.port());
    for (const auto& entry : fs::recursive_directory_iterator(work.path()))
      ::lchown(entry.path().c_str(), 65534, 65534);
    ::chown(work.path().c_str(), 65534, 65534);
    EXPECT_EQ(Wait(Start({"-silent"}, "run", c.wrapper)), 0) << ReadTextFile(work / "run.err");
    EXPECT_EQ(Installed(), release);
    EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.1.0");
  }
}

TEST_F(SilentE2ETest, SecondInstanceEndsAtOnceAndChangesNothing) {
  FileSet release;
  for (int i = 0; i < 8; ++i) release["f" + std::to_string(i) + ".bin"] = std::string(128 * 1024, char('a' + i));
  NginxServer server(pub, "256k");  // the first run takes about three seconds
  Install({}, "4.0.9", server.port());
  Publish(pub, 1, release, {"4.1.0", "GD"});

  const pid_t first = Start({"-silent"}, "first");
  ASSERT_TRUE(WaitFor([&] { return Requests(server, "/1/UpdateConfig.ini") == 1; }));
  const auto start = Clock::now();
  const int second = Wait(Start({"-silent"}, "second"), 10000);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(second, 3) << "another instance is running";
  // The lock is the user's, shared by every installation: the holder is named.
  const std::string said = ReadTextFile(work / "second.err");
  EXPECT_EQ(said.rfind("ZOLTUpdate: another instance is running; this one ends (held by process ", 0), 0u) << said;
  if (!WindowsTarget()) {
    EXPECT_NE(said.find("(held by process " + std::to_string(first) + ", "), std::string::npos) << said;
  }
  EXPECT_NE(said.find(", the updater in " + AppAsTheUpdaterSeesIt() + ", silent program update)"), std::string::npos)
      << said;
  ASSERT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first run is still going";
  EXPECT_EQ(Wait(first), 0);
  EXPECT_EQ(Requests(server, "/1/UpdateConfig.ini"), 1) << "the second instance fetched nothing";
  EXPECT_EQ(Installed(), release);
}

// Before the version is recorded, the installed files and the folders whose
// entries changed are flushed, and nothing else: a flush of the whole file
// system would wait for every other program's unwritten data as well. A run
// that finds the files in place already (an earlier one was stopped before
// its commit point) flushes them too: nothing says they reached the disk.
TEST_F(SilentE2ETest, OnlyWhatTheRunWroteIsFlushedBeforeTheVersionIsRecorded) {
  const FileSet old = {{"version.txt", "4.0.9"}, {"data\\strings.ini", "old"}};
  const FileSet release = {{"version.txt", "4.1.0"}, {"data\\strings.ini", "new"}, {"data\\skins\\blue.skin", "b"}};
  NginxServer server(pub);
  Publish(pub, 1, release, {"4.1.0", "GD"});
  for (const FileSet* installed : {&old, &release}) {
    SCOPED_TRACE(installed == &old ? "installing" : "completing");
    Install(*installed, "4.0.9", server.port());
    const std::string trace = work / "trace.txt";
    ASSERT_EQ(Wait(Start({"-silent"}, "run",
                         {"/usr/bin/strace", "-f", "-qq", "-y", "-o", trace, "-e",
                          "trace=sync,syncfs,fsync,fdatasync,rename,renameat,renameat2"})),
              0)
        << ReadTextFile(work / "run.err");
    EXPECT_EQ(Installed(), WithNativeNames(release));

    std::vector<std::string> lines;
    std::istringstream text(ReadTextFile(trace));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    const auto firstLine = [&](const std::string& call, const std::string& path) {
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(call) != std::string::npos && lines[i].find(path) != std::string::npos) return i;
      return lines.size();
    };
    const std::size_t recorded = firstLine(" rename", "\"Config.dat\"");
    ASSERT_LT(recorded, lines.size()) << "the version was not recorded";
    EXPECT_EQ(firstLine(" syncfs(", ""), lines.size()) << "the whole file system was flushed";
    EXPECT_EQ(firstLine(" sync(", ""), lines.size());
    for (const auto& [name, content] : release) {
      SCOPED_TRACE(name);
      EXPECT_LT(firstLine(" fdatasync(", app + Native(name) + ">"), recorded);
    }
    for (const std::string folder : {"data", "data/skins"})
      EXPECT_LT(firstLine(" fsync(", app + folder + ">"), recorded);
  }
}

// Every failure names its cause on stderr and in ZOLTUpdate.log, and the run
// exits 1: an operator who finds a machine not updated reads why.
TEST_F(SilentE2ETest, FailureNamesItsCauseAndExitsOne) {
  const FileSet old = {{"version.txt", "4.0.9"}, {"data\\strings.ini", "old"}};
  const FileSet release = {{"version.txt", "4.1.0"},
                           {"data\\strings.ini", "new"},
                           {"data\\a.bin", std::string(200 * 1024, 'a')},
                           {"data\\b.bin", "b"}};
  NginxServer server(pub);
  const std::string served = "127.0.0.1:" + std::to_string(server.port());
  const int closedPort = PickFreePort();
  FaultServer stalling(pub);
  stalling.SetRule("/1/UpdateConfig.ini", R"({"stall": 10})");
  Publish(pub, 1, release, {"4.1.0", "GD"});  // the same in every row: its size is in an expected cause
  // Mounts need a user namespace of their own; without one those rows are skipped.
  const bool canMount = std::system("/usr/bin/unshare -Urm /bin/true >/dev/null 2>&1") == 0;
  const std::vector<std::string> inNamespace = {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c"};

  const auto overHttps = [&](const std::string& caFile) {
    CCryptConfigFile config(app + "Config.dat", "");
    config.WriteInteger("Update", "UseHttps", 1);
    config.WriteString("Update", "CAFile", caFile);
  };
  const std::string bundle = work / "ca.pem";
  WriteTextFile(bundle, "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
  const std::string caCause = "the CA bundle (Config.dat [Update] CAFile) ";
  const struct {
    const char* what;
    std::function<void()> arrange;  // after a fresh installation and publication
    std::string mount;              // shell commands run in a mount namespace before the updater ("$A": app)
    std::vector<std::string> causes;
    bool logged = true;         // false: the application folder itself cannot be written, the log goes to state
    bool partly = false;        // the folder changes: some files replaced, or a part kept for resuming
    std::size_t maxLines = 40;  // on stderr: a cause names a bounded number of items
  } cases[] = {
      // One cause, one line: the transfer's names the server and the reason,
      // and nothing restates it.
      {"nothing listens on the configured port",
       [&] { WriteLocalConfig(app, "4.0.9", "GD", closedPort); },
       "",
       {"cannot connect to 127.0.0.1:" + std::to_string(closedPort) + " for /1/UpdateConfig.ini: Connection refused"},
       true,
       false,
       1},
      {"nothing listens for an installation that wants signed releases",
       [&] {
         WriteLocalConfig(app, "4.0.9", "GD", closedPort);
         fs::copy_file(MakeEd25519Key(work.path(), "signer").publicKey, app + "ZOLTUpdate.pub");
       },
       "",
       {"cannot connect to 127.0.0.1:" + std::to_string(closedPort) + " for /1/UpdateConfig.ini: Connection refused"},
       true,
       false,
       1},
      {"the release was published without its signature",
       [&] { fs::copy_file(MakeEd25519Key(work.path(), "signer").publicKey, app + "ZOLTUpdate.pub"); },
       "",
       {"no update server gave a verified UpdateConfig.ini (127.0.0.1:" + std::to_string(server.port()) +
        ": it has no signature)"},
       true,
       false,
       1},
      // A dead proxy is named, not the server it never reached.
      {"the environment's proxy does not answer",
       [&] {
         CCryptConfigFile(app + "UserConfig.dat", "").WriteInteger("Server", "UseProxy", 1);
         extraEnvironment = {"http_proxy=http://127.0.0.1:" + std::to_string(closedPort)};
       },
       "",
       {"cannot connect to the proxy 127.0.0.1:" + std::to_string(closedPort) + " (http_proxy=http://127.0.0.1:" +
        std::to_string(closedPort) + ") to reach " + served + " for /1/UpdateConfig.ini: Connection refused"},
       true,
       false,
       1},
      {"the environment's proxy has a name that does not resolve",
       [&] {
         CCryptConfigFile(app + "UserConfig.dat", "").WriteInteger("Server", "UseProxy", 1);
         extraEnvironment = {"http_proxy=http://user:secret@no-such-proxy.invalid:3128"};
       },
       "",
       {"cannot resolve the proxy of http_proxy=http://no-such-proxy.invalid:3128 to reach " + served +
        " for /1/UpdateConfig.ini"},
       true,
       false,
       1},
      {"the server stops sending",
       [&] {
         WriteLocalConfig(app, "4.0.9", "GD", stalling.port());
         extraEnvironment = {"ZOLT_TRANSFER_LOW_SPEED_TIME=1"};
       },
       "",
       {"127.0.0.1:" + std::to_string(stalling.port()) + " sent 10 of " +
        std::to_string(ReadTextFile(pub + "1/UpdateConfig.ini").size()) +
        " bytes of /1/UpdateConfig.ini and stopped: Operation too slow"},
       true,
       true},
      {"the host name does not resolve",
       [&] { CCryptConfigFile(app + "Config.dat", "").WriteString("Update", "ServerIP", "no-such-host.invalid"); },
       "",
       {"cannot resolve the update server \"no-such-host.invalid\" (Config.dat [Update] ServerIP)",
        "no update server to ask for /1/UpdateConfig.ini"}},
      {"the manifest is not published",
       [&] { fs::remove(pub + "1/UpdateConfig.ini"); },
       "",
       {served + " answered HTTP 404 for /1/UpdateConfig.ini"},
       true,
       false,
       1},
      {"Config.dat is missing", [&] { fs::remove(app + "Config.dat"); }, "", {"Config.dat is missing"}},
      {"the server sends an HTML page for the manifest",
       [&] { WriteTextFile(pub + "1/UpdateConfig.ini", "<!DOCTYPE html>\n<html><body>Sign in</body></html>\n"); },
       "",
       {"UpdateConfig.ini is not a manifest: it begins with \"<!DOCTYPE html>\", as an HTML page does"}},
      // Files that configuration names: refused at once, never waited on.
      {"CAFile is a FIFO",
       [&] {
         ::mkfifo((work / "ca.fifo").c_str(), 0600);
         overHttps(work / "ca.fifo");
       },
       "",
       {caCause + work / "ca.fifo" + " is a FIFO, not a regular file"}},
      {"CAFile is a link in the installation",
       [&] {
         fs::create_symlink(bundle, app + "ca.pem");
         overHttps("ca.pem");
       },
       "",
       {caCause + app + "ca.pem is a symbolic link"}},
      {"CAFile is a folder", [&] { overHttps(work.path()); }, "", {caCause + work.path(), "is a folder"}},
      {"CAFile can be changed by every user",
       [&] {
         fs::copy_file(bundle, work / "open.pem", fs::copy_options::overwrite_existing);
         fs::permissions(work / "open.pem", fs::perms(0666));
         overHttps(work / "open.pem");
       },
       "",
       {caCause + work / "open.pem" + " can be changed by other users (mode 0666)"}},
      {"ZOLTUpdate.pub is a link",
       [&] { fs::create_symlink(bundle, app + "ZOLTUpdate.pub"); },
       "",
       {app + "ZOLTUpdate.pub is a symbolic link", "no update is made until"}},
      {"a port beyond 65535",
       [&] { CCryptConfigFile(app + "Config.dat", "").WriteString("Update", "ServerPort", "83731"); },
       "",
       {"Config.dat [Update] ServerPort \"83731\" is not a port (a number from 0 to 65535); the server "
        "\"127.0.0.1\" is skipped"}},
      {"ServerIP holds a URL",
       [&] { CCryptConfigFile(app + "Config.dat", "").WriteString("Update", "ServerIP", "http://" + served + "/"); },
       "",
       {"ServerIP takes a host name or IPv4 address, not a URL; write ServerIP=127.0.0.1 and ServerPort=" +
        std::to_string(server.port())}},
      {"UseHttps against a plain HTTP server",
       [&] { CCryptConfigFile(app + "Config.dat", "").WriteString("Update", "UseHttps", "1"); },
       "",
       {served + " does not speak HTTPS for /1/UpdateConfig.ini (it answered in plain HTTP, it seems)"}},
      {"Config.dat cannot be deciphered",
       [&] { WriteTextFile(app + "Config.dat", "not enciphered"); },
       "",
       {"Config.dat cannot be deciphered"}},
      {"two release files are missing on the server",
       [&] {
         fs::remove(pub + "1/data/a.bin");
         fs::remove(pub + "1/version.txt");
       },
       "",
       {served + " answered HTTP 404 for /1/data/a.bin", served + " answered HTTP 404 for /1/version.txt",
        "cannot fetch 2 of the 4 changed files (data\\a.bin, version.txt); nothing was installed"}},
      {"every file of a large release is missing on the server",
       [&] {
         FileSet many;
         for (int i = 0; i < 300; ++i) many["f" + std::to_string(i) + ".bin"] = "x";
         Publish(pub, 1, many, {"4.1.0", "GD"});
         for (const auto& [name, content] : many) fs::remove(pub + "1/" + name);
       },
       "",
       {served + " answered HTTP 404 for /1/f0.bin", "... and 280 more of the kind \"fetch failure\" (300 in all)",
        "cannot fetch 300 of the 300 changed files (f0.bin, f1.bin, ", " and 280 more); nothing was installed"},
       true,
       false,
       25},
      {"a file on the server is not the published one",
       [&] { WriteTextFile(pub + "1/data/b.bin", "B"); },
       "",
       {"data\\b.bin arrived with MD5 9d5ed678fe57bcca610140957afab571 instead of "
        "92eb5ffee6ae2fec3ad71c777531578f"}},
      {"the application folder is read-only",
       [] {},
       "mount --bind \"$A\" \"$A\" && mount -o remount,bind,ro \"$A\"",
       {"the installation folder " + app + " is not writable by user root (Read-only file system)"},
       false},
      {"an installed folder is read-only",
       [] {},
       "mount --bind \"$A/data\" \"$A/data\" && mount -o remount,bind,ro \"$A/data\"",
       {"cannot replace " + app + "data/a.bin: Read-only file system", "not every file could be replaced"},
       true,
       true},
      {"the disk is full",
       [&] { fs::create_directories(app + "UPDATE"); },
       "mount -t tmpfs -o size=64k tmpfs \"$A/UPDATE\"",
       {"cannot write " + app + "UPDATE/Program/data/a.bin.part: No space left on device (the disk is full)",
        "; the disk holding " + app + "UPDATE/Program/ is full: the files still to download need ", " bytes more, and ",
        " bytes are free there; nothing was installed"}},
      // Staging on one file system, the installed folder on a full other one:
      // the staged copies are copied there, not moved, and need the room.
      {"the disk is full while installing",
       [] {},
       "mount -t tmpfs -o size=64k tmpfs \"$A/data\"",
       {"cannot replace " + app + "data/a.bin: No space left on device (the disk is full)",
        "the disk holding " + app + "data/ is full: the files still to install need 204800 bytes, and ",
        " bytes are free there", "not every file could be replaced"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.mount.empty() && !canMount) continue;
    Install(old, "4.0.9", server.port());
    Publish(pub, 1, release, {"4.1.0", "GD"});
    fs::remove_all(state);
    c.arrange();
    std::vector<std::string> wrapper;
    if (!c.mount.empty()) {
      wrapper = inNamespace;
      wrapper.push_back("A=\"$0\"; A=\"${A%/ZOLTUpdate}\"; " + c.mount + " && exec \"$0\" \"$@\"");
    }
    EXPECT_EQ(Wait(Start({"-silent"}, "run", wrapper)), 1);
    extraEnvironment.clear();
    const std::string errors = ReadTextFile(work / "run.err");
    EXPECT_LE(static_cast<std::size_t>(std::count(errors.begin(), errors.end(), '\n')), c.maxLines) << errors;
    const std::string log = ReadTextFile(c.logged ? app + "ZOLTUpdate.log" : state + "/zoltupdate/ZOLTUpdate.log");
    for (const std::string& cause : c.causes) {
      EXPECT_EQ(Count(errors, cause), 1u) << "said once: " << cause << "\nstderr:\n" << errors;
      EXPECT_NE(log.find(cause), std::string::npos) << cause << "\nlog:\n" << log;
    }
    EXPECT_NE(log.find("started: silent program update"), std::string::npos) << log;
    EXPECT_NE(log.find("outcome: exit 1, failed"), std::string::npos) << log;
    if (!c.logged) {
      const std::string moved = "this run is logged to " + state + "/zoltupdate/ZOLTUpdate.log";
      EXPECT_EQ(Count(errors, moved), 1u) << errors;
      EXPECT_EQ(Count(errors, "server"), 0u) << "a local fault blames no server:\n" << errors;
    }
    if (!c.partly) {
      EXPECT_EQ(Installed(), WithNativeNames(old));
    }
    if (fs::exists(app + "Config.dat") && !ReadConfig(app + "Config.dat", "Update", "Version").empty()) {
      EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.0.9") << "the old version stays recorded";
    }
  }
}

// Patches and compressed copies, published by zolt-publish from the installed
// release. Each row changes what the server (or the installation) holds and
// says which way the changed binary takes; every row ends with the release
// installed, and a failed patch costs only a log line and the plain file.
TEST_F(SilentE2ETest, ChangedFilesTakeTheSmallestWayThatWorks) {
  std::mt19937 random(18);
  std::string oldBinary(256 * 1024, '\0');
  for (char& c : oldBinary) c = static_cast<char>('a' + random() % 16);  // compresses to about half
  std::string newBinary = oldBinary;
  for (std::size_t at = 1000; at < newBinary.size(); at += 40000) newBinary.replace(at, 8, "CHANGED!");
  const FileSet old = {{"bin\\core.so", oldBinary}, {"version.txt", "4.0.9"}};
  const FileSet release = {{"bin\\core.so", newBinary}, {"version.txt", "4.1.0"}};
  std::string type = "1";  // of the row under way
  const auto manifestPath = [&] { return pub + type + "/UpdateConfig.ini"; };
  const std::string baseKey = PatchKey(CMD5::OfBytes(oldBinary.data(), oldBinary.size()));
  const auto listed = [&](const std::string& key) {
    std::string value;
    CConfigFile(manifestPath()).ReadString("bin\\core.so", key, "", value);
    return value;
  };
  const auto patchUrl = [&] {
    return "/" + type + "/.zolt/" + listed(baseKey).substr(listed(baseKey).find(' ') + 1) + ".patch";
  };
  const auto packedUrl = [&] { return "/" + type + "/.zolt/" + listed(kPackedSha256Key) + ".zst"; };
  // Serves bytes as the patch, listed with that size (or listedSize) and their digest.
  const auto servePatch = [&](const std::string& bytes, std::size_t listedSize) {
    const std::string sha256 = CMD5::SHA256OfBytes(bytes.data(), bytes.size());
    WriteTextFile(pub + "1/.zolt/" + sha256 + ".patch", bytes);
    const std::string manifest = manifestPath();
    std::string text = ReadTextFile(manifest);
    const std::string line = baseKey + "=" + listed(baseKey);
    text.replace(text.find(line), line.size(), baseKey + "=" + PatchValue(listedSize, sha256));
    WriteTextFile(manifest, text);
  };
  const auto patchBytes = [&] { return ReadTextFile(pub + patchUrl().substr(1)); };
  const Ed25519KeyFiles key = MakeEd25519Key(work.path(), "publisher");
  std::string served;  // a line the row expects in the server's access log

  const struct {
    const char* what;
    std::function<void()> arrange;  // after the installation and the publication
    std::string way;                // "patch", "compressed" or "plain"
    std::string logged;             // in ZOLTUpdate.log
    bool signedRelease = false;
    bool plainPublication = false;  // published without zolt-publish: no patch keys at all
    std::string type = "1";         // another: the component "comp" of that type
  } cases[] = {
      {"a patch from the installed copy", [] {}, "patch", "bytes over the wire ("},
      {"a base edited locally", [&] { WriteTextFile(app + "bin/core.so", oldBinary + "x"); }, "compressed",
       "1 compressed"},
      {"a corrupt patch",
       [&] {
         std::string bytes = patchBytes();
         bytes[bytes.size() / 2] ^= 0x55;
         servePatch(bytes, bytes.size());
       },
       "plain", "fetching the plain file instead"},
      {"a patch missing on the server", [&] { fs::remove(pub + patchUrl().substr(1)); }, "plain",
       "cannot be fetched; fetching the plain file instead"},
      {"a patch larger than listed",
       [&] {
         const std::string bytes = patchBytes();
         servePatch(bytes + std::string(100, 'x'), bytes.size());
       },
       "plain", "cannot be fetched; fetching the plain file instead"},
      {"a patch that builds another file",
       [&] {
         std::string frame, error;
         std::string other = newBinary;
         other[0] = 'Z';
         ASSERT_TRUE(EncodeZstd(oldBinary, other, 3, frame, error));
         servePatch(frame, frame.size());
       },
       "plain", "gave another file than the published one"},
      {"a signed release with patches", [] {}, "patch", "1 patched", true},
      {"a patch half fetched by a killed run",
       [&] {
         const std::string part = app + "UPDATE/Program" + patchUrl().substr(2) + ".part";
         WriteTextFile(part, patchBytes().substr(0, patchBytes().size() / 2));
         fs::last_write_time(part, fs::last_write_time(pub + patchUrl().substr(1)));
         served = "GET " + patchUrl() + " 206 bytes=" + std::to_string(patchBytes().size() / 2) + "-";
       },
       "patch", "1 patched"},
      {"a publication without patches", [] {}, "plain", "0 patched, 0 compressed, 2 plain", false, true},
      {"a component with patches", [] {}, "patch", "installed into \"comp\": 2 files: bin\\core.so, version.txt; ",
       false, false, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NginxServer server(pub);
    type = c.type;
    const bool component = type != "1";
    const std::string installed = component ? app + "comp/" : app;
    Install(component ? FileSet{} : old, "4.0.9", server.port());
    if (component) WriteFiles(installed, old);
    fs::remove_all(pub);
    if (c.plainPublication) {
      Publish(pub, 1, release, {"4.1.0", "GD"});
    } else {
      WriteFiles(work / "old/", old);
      WriteFiles(work / "new/", release);
      const std::string sign = c.signedRelease ? " --sign-key " + key.privateKey : "";
      ASSERT_EQ(std::system((Env("ZOLT_PUBLISH_BIN") + " --type " + type +
                             " --release-version 4.1.0 --region GD --delta-from " + (work / "old") + sign + " " +
                             (work / "new") + " " + pub + " >/dev/null")
                                .c_str()),
                0);
    }
    if (c.signedRelease) fs::copy_file(key.publicKey, app + "ZOLTUpdate.pub");
    c.arrange();
    EXPECT_EQ(Wait(Start(component ? std::vector<std::string>{"-silent", "-t:" + type, "-d:comp"}
                                   : std::vector<std::string>{"-silent"})),
              0);
    EXPECT_EQ(ReadTextFile(work / "run.err"), "") << "a fallback is no failure";
    fs::remove(app + "ZOLTUpdate.pub");
    fs::remove(installed + "config.ini");
    EXPECT_EQ(component ? ReadTree(installed) : Installed(), WithNativeNames(release));
    const std::string log = ReadTextFile(app + "ZOLTUpdate.log");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(server.AccessLog().find(served), std::string::npos) << served << "\n" << server.AccessLog();
    served.clear();
    EXPECT_EQ(Requests(server, "/" + type + "/bin/core.so"), c.way == "plain" ? 1 : 0);
    if (!c.plainPublication) {
      EXPECT_EQ(Requests(server, packedUrl()), c.way == "compressed" ? 1 : 0);
      if (c.way == "patch") {
        EXPECT_EQ(Requests(server, patchUrl()), 1);
      }
    }
    fs::remove_all(work / "old");
    fs::remove_all(work / "new");
  }
}

// A program release is on trial until its client's window appears and stays;
// one whose client does not start is rolled back by itself (exit 4), held back
// on the installation, and a later release is taken again. Each row publishes
// a release whose client behaves as "mode" says (demo/ZOLTClient.cpp). In the
// "older" rows the client of 4.0.9 runs through the run (a silent run without
// a notification leaves it): its window proves nothing of 4.1.0, whose own
// client cannot open its window meanwhile, so 4.1.0 stays on trial until a run
// after that client has closed starts the new one and judges it.
TEST_F(SilentE2ETest, AReleaseWhoseClientDoesNotStartIsRolledBack) {
  const std::string client = ReadTextFile(Env("ZOLT_CLIENT_BIN"));
  ASSERT_FALSE(client.empty());
  const FileSet old = {{"ZOLTClient.exe", client}, {"version.txt", "4.0.9"}, {"data\\strings.ini", "old"}};
  const std::string key = registry + "HKEY_LOCAL_MACHINE/SOFTWARE/Tovaro";
  const std::string today = FormatLocalTime("%Y-%m-%d");
  const struct {
    const char* what;
    std::string mode;  // ZOLTClient.mode in the release: "" a good client
    int status;
    bool older;  // the client of 4.0.9 runs through the first run
  } rows[] = {
      {"a client that exits at once", "crash", 4, false},
      {"a client that closes its window before the hold is over", "flash", 4, false},
      {"a good client", "", 0, false},
      {"a client that exits at once, the older client running", "crash", 4, true},
      {"a good client, the older client running", "", 0, true},
  };
  const auto windowShown = [] {
    HWND window = FindWindowA("ZOLTCLIENT", nullptr);
    UnregisterWindow(window);
    return window != nullptr;
  };
  NginxServer server(pub);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FileSet release = {{"ZOLTClient.exe", client}, {"version.txt", "4.1.0"}, {"data\\strings.ini", "new"}};
    if (!row.mode.empty()) release["ZOLTClient.mode"] = row.mode;
    // The previous row's client (started again by its rollback) is closed:
    // its window is not the one this row's trial waits for.
    if (HWND running = FindWindowA("ZOLTCLIENT", nullptr)) {
      SendMessageA(running, WM_CLOSE, 0, 0);
      UnregisterWindow(running);
    }
    ASSERT_TRUE(WaitFor([] { return FindWindowA("ZOLTCLIENT", nullptr) == nullptr; }));
    Install(old, "4.0.9", server.port());
    fs::remove_all(registry);
    fs::create_directories(key);
    fs::permissions(app + "ZOLTClient.exe", fs::perms(0755));
    // A failing row waits out the whole trial; a good one only until its
    // window has stayed, so it gets room for a slow start on a busy machine.
    CCryptConfigFile(app + "Config.dat", "").WriteString("Update", "TrialSeconds", row.status == 0 ? "15" : "2");
    Publish(pub, 1, release, {"4.1.0", "GD"});

    if (row.older) {
      CCryptConfigFile(app + "Config.dat", "").WriteString("Update", "TrialSeconds", "2");
      const pid_t older = StartClient();
      ASSERT_TRUE(WaitFor(windowShown, 30000)) << ReadTextFile(app + "client.log");
      EXPECT_EQ(Wait(Start()), 0) << ReadTextFile(work / "run.err");
      const std::string log = ReadTextFile(app + "ZOLTUpdate.log");
      EXPECT_NE(log.find("version 4.1.0 is on trial: the client that was running before it was installed still "
                         "holds its window"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("confirmed"), std::string::npos) << log;
      EXPECT_NE(ReadTextFile(app + "UPDATE.kept/1/journal").find("state trial"), std::string::npos);
      EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.1.0");
      HWND window = FindWindowA("ZOLTCLIENT", nullptr);
      SendMessageA(window, WM_CLOSE, 0, 0);
      UnregisterWindow(window);
      EXPECT_EQ(Wait(older), 0);
      CCryptConfigFile(app + "Config.dat", "").WriteString("Update", "TrialSeconds", row.status == 0 ? "15" : "2");
    }

    const pid_t run = Start();
    if (row.status == 4) {
      // From the failed trial (the journal leaves state "trial" for the
      // rollback) to the previous client's window.
      const std::string journal = app + "UPDATE.kept/1/journal";
      bool onTrial = false;
      ASSERT_TRUE(WaitFor(
          [&] {
            const bool now = ReadTextFile(journal).find("state trial") != std::string::npos;
            onTrial = onTrial || now;
            return onTrial && !now;
          },
          60000));
      const auto failed = std::chrono::steady_clock::now();
      ASSERT_TRUE(WaitFor(windowShown, 30000)) << ReadTextFile(app + "client.log");
      std::printf("%s: from the failed trial to the previous client's window: %lld ms\n", row.what,
                  static_cast<long long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - failed)
                          .count()));
    }
    EXPECT_EQ(Wait(run), row.status) << ReadTextFile(work / "run.err");
    const std::string log = ReadTextFile(app + "ZOLTUpdate.log");
    if (row.status == 0) {
      EXPECT_NE(log.find("outcome: exit 0, up to date or everything installed; version 4.1.0 confirmed"),
                std::string::npos)
          << log;
      EXPECT_EQ(Installed(), WithNativeNames(release));
      EXPECT_EQ(ReadTextFile(app + "UPDATE.kept/1/previous/version.txt"), "4.0.9") << "kept until the next install";
      EXPECT_FALSE(fs::exists(app + "UPDATE.kept/1/journal"));
      continue;
    }
    // The log measures from the failed trial to the previous client's start.
    const std::size_t took = log.find("the previous client was started ");
    ASSERT_NE(took, std::string::npos) << log;
    std::printf("%s: %s\n", row.what, log.substr(took, log.find('\n', took) - took).c_str());
    EXPECT_NE(log.find("outcome: exit 4, installed, then rolled back"), std::string::npos) << log;
    EXPECT_EQ(Installed(), WithNativeNames(old));
    EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.0.9");
    EXPECT_EQ(ReadTextFile(key + "/Version"), std::string("4.0.9", 6));
    EXPECT_EQ(ReadConfig(app + "UpdateRecord.dat", today, "IsSucceed"), "0");
    EXPECT_NE(ReadConfig(app + "UpdateRecord.dat", today, "RolledBack").find("4.0.9: version 4.1.0 failed its trial"),
              std::string::npos);

    // Held back: the next run takes nothing and says which release it holds.
    EXPECT_EQ(Wait(Start()), 0) << ReadTextFile(work / "run.err");
    EXPECT_NE(ReadTextFile(app + "ZOLTUpdate.log").find("version 4.1.0 (sha256 "), std::string::npos);
    EXPECT_NE(ReadTextFile(app + "ZOLTUpdate.log").find("is held back on this installation"), std::string::npos);
    EXPECT_EQ(Installed(), WithNativeNames(old));
    // Another manifest (a mended release) clears the hold and is taken.
    release.erase("ZOLTClient.mode");
    release["version.txt"] = "4.1.1";
    Publish(pub, 1, release, {"4.1.1", "GD"});
    EXPECT_EQ(Wait(Start()), 0) << ReadTextFile(work / "run.err");
    EXPECT_EQ(Installed(), WithNativeNames(release));
    EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.1.1");
    EXPECT_FALSE(fs::exists(app + "UPDATE.kept/1/held"));
  }
}

// ZOLTUpdate --status and --rollback, each under the instance lock: the state
// of a fresh installation, of one whose updater was killed during a trial
// (the next run finishes that trial), after an install and after a rollback
// by hand; both refuse with exit 2 when there is nothing to do.
TEST_F(SilentE2ETest, StatusAndRollbackByHand) {
  const std::string client = ReadTextFile(Env("ZOLT_CLIENT_BIN"));
  const FileSet old = {{"ZOLTClient.exe", client}, {"version.txt", "4.0.9"}};
  const FileSet release = {{"ZOLTClient.exe", client}, {"version.txt", "4.1.0"}, {"data\\new.ini", "n"}};
  NginxServer server(pub);
  Install(old, "4.0.9", server.port());
  fs::permissions(app + "ZOLTClient.exe", fs::perms(0755));
  CCryptConfigFile(app + "Config.dat", "").WriteString("Update", "TrialSeconds", "20");
  const auto status = [&](const std::vector<std::string>& expected) {
    ASSERT_EQ(Wait(Start({"--status"}, "status")), 0) << ReadTextFile(work / "status.err");
    const std::string json = ReadTextFile(work / "status.out");
    EXPECT_EQ(std::system(("/usr/bin/python3 -m json.tool " + (work / "status.out") + " >/dev/null").c_str()), 0)
        << json;
    for (const auto& text : expected) EXPECT_NE(json.find(text), std::string::npos) << text << "\n" << json;
  };
  SCOPED_TRACE("fresh");
  status({"\"installed\": {\"version\": \"4.0.9\", \"region\": \"GD\"}", "\"last_run\": null",
          "\"trial\": null", "\"held\": null", "\"previous\": null", "\"highest_serial\": null"});
  EXPECT_EQ(Wait(Start({"--rollback"}, "rollback")), 2);
  EXPECT_NE(ReadTextFile(work / "rollback.err").find("no previous release is kept"), std::string::npos);

  // Killed during the trial of 4.1.0, before the client's restart: the next
  // run starts the client and judges it.
  Publish(pub, 1, release, {"4.1.0", "GD"});
  const pid_t run = Start();
  ASSERT_TRUE(WaitFor([&] { return ReadTextFile(app + "UPDATE.kept/1/journal").find("state trial") != std::string::npos; },
                      20000));
  ::kill(run, SIGKILL);
  Wait(run);
  status({"\"trial\": {\"state\": \"trial\", \"version\": \"4.1.0\", \"replaces\": \"4.0.9\"}"});
  EXPECT_EQ(Wait(Start()), 0) << ReadTextFile(work / "run.err");
  EXPECT_NE(ReadTextFile(app + "ZOLTUpdate.log").find("starting its client"), std::string::npos);
  EXPECT_NE(ReadTextFile(app + "ZOLTUpdate.log").find("; version 4.1.0 confirmed\n"), std::string::npos);
  status({"\"version\": \"4.1.0\"", "\"trial\": null", "\"previous\": {\"version\": \"4.0.9\", \"replaced_by\": \"4.1.0\"}",
          "\"exit\": 0"});

  // By hand: 4.0.9 back, 4.1.0 held.
  EXPECT_EQ(Wait(Start({"--rollback"}, "rollback")), 0) << ReadTextFile(work / "rollback.err");
  // The killed run's staging stays until the next update run removes it.
  FileSet installed = Installed();
  installed.erase("UPDATE/Program/UpdateConfig.ini");
  EXPECT_EQ(installed, WithNativeNames(old));
  EXPECT_EQ(ReadConfig(app + "Config.dat", "Update", "Version"), "4.0.9");
  status({"\"held\": {\"version\": \"4.1.0\"", "\"previous\": null", "rolled back by hand"});
  EXPECT_EQ(Wait(Start({"--rollback"}, "rollback")), 2);
  EXPECT_EQ(Wait(Start()), 0);
  EXPECT_EQ(Installed(), WithNativeNames(old)) << "the held release is not taken again";
}

// A run that fails or is stopped keeps what it downloaded: every whole copy
// that matched its digests, and the ".part" of the file it was receiving.
// The next run asks only for the rest, the part's rest with a Range.
TEST_F(SilentE2ETest, InterruptedRunsKeepTheirDownloadsAndTheNextAsksForTheRest) {
  std::mt19937 random(30);
  std::string big(2 << 20, '\0');
  for (char& c : big) c = static_cast<char>(random());
  const FileSet old = {{"version.txt", "4.0.9"}};
  const FileSet release = {
      {"a.bin", std::string(64 * 1024, 'a')}, {"b.bin", big}, {"c.bin", "c"}, {"version.txt", "4.1.0"}};
  const std::string part = app + "UPDATE/Program/b.bin.part";
  const auto partHalfway = [&] {
    return WaitFor([&] {
      std::error_code error;
      return fs::file_size(part, error) >= (512u << 10) && !error;
    });
  };
  std::unique_ptr<NginxServer> first;
  const struct {
    const char* what;
    std::function<void(pid_t)> interrupt;  // while the first run receives b.bin
    int exit;
    std::string cause;
    bool resumed;  // the next run continues b.bin.part; otherwise b.bin is staged whole already
  } cases[] = {
      {"the server goes away",
       [&](pid_t) {
         ASSERT_TRUE(partHalfway());
         first.reset();
       },
       1, "cannot fetch 3 of the 4 changed files (b.bin, c.bin, version.txt); nothing was installed", true},
      {"Ctrl-C",
       [&](pid_t run) {
         ASSERT_TRUE(partHalfway());
         ::kill(run, SIGINT);
       },
       128 + SIGINT, "", true},
      {"one file is not the published one", [&](pid_t) {}, 1, "c.bin arrived with MD5 ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    first = std::make_unique<NginxServer>(pub, "1m");  // b.bin takes two seconds
    Install(old, "4.0.9", first->port());
    Publish(pub, 1, release, {"4.1.0", "GD"});
    // The server's copy changed after publishing: it arrives with another MD5.
    if (!c.resumed) WriteTextFile(pub + "1/c.bin", "C");
    const pid_t run = Start();
    c.interrupt(run);
    EXPECT_EQ(Wait(run), c.exit) << ReadTextFile(work / "run.err");
    EXPECT_NE(ReadTextFile(work / "run.err").find(c.cause), std::string::npos) << ReadTextFile(work / "run.err");
    EXPECT_TRUE(Installed() == old) << "nothing was installed";
    EXPECT_EQ(fs::exists(part), c.resumed);
    EXPECT_EQ(fs::exists(app + "UPDATE/Program/a.bin"), true) << "the verified copy stays";

    // The same files (so the same Last-Modified) from a server that stays.
    if (!c.resumed) WriteTextFile(pub + "1/c.bin", "c");
    NginxServer second(pub);
    WriteLocalConfig(app, "4.0.9", "GD", second.port());
    EXPECT_EQ(Wait(Start()), 0) << ReadTextFile(work / "run.err");
    EXPECT_TRUE(Installed() == WithNativeNames(release)) << "the release is installed";
    const std::string asked = second.AccessLog();
    EXPECT_EQ(Requests(second, "/1/a.bin"), 0) << "the whole, verified copy is used\n" << asked;
    EXPECT_EQ(Requests(second, "/1/b.bin"), c.resumed ? 1 : 0) << asked;
    if (c.resumed) {
      EXPECT_NE(asked.find("GET /1/b.bin 206 bytes="), std::string::npos) << asked;
    }
    EXPECT_EQ(Requests(second, "/1/c.bin"), 1) << asked;
    EXPECT_FALSE(fs::exists(app + "UPDATE/Program"));
  }
}

// Manners toward the network that silent runs keep: a server's Retry-After on
// 429 or 503 is kept (capped at an hour over plain HTTP), and runs before
// then make no request at all; Config.dat [Update] MaxKiBps caps the rate.
TEST_F(SilentE2ETest, SilentRunsHonourRetryAfterAndTheRateCap) {
  const FileSet old = {{"version.txt", "4.0.9"}};
  const FileSet release = {{"version.txt", "4.1.0"}, {"big.bin", std::string(512 << 10, 'b')}};
  Publish(pub, 1, release, {"4.1.0", "GD"});
  const struct {
    const char* what;
    std::string header;           // Retry-After of the 503
    int waitAtLeast, waitAtMost;  // seconds kept
  } cases[] = {
      {"seconds", "120", 119, 121},
      {"a day, over plain HTTP", "86400", 3599, 3601},
      {"an HTTP date", "Wed, 21 Oct 2037 07:28:00 GMT", 3599, 3601},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FaultServer busy(pub);
    busy.SetRule("/1/UpdateConfig.ini", R"({"status": 503, "headers": {"Retry-After": ")" + c.header + R"("}})");
    Install(old, "4.0.9", busy.port());
    const std::int64_t before = std::time(nullptr);
    EXPECT_EQ(Wait(Start()), 1);
    const std::int64_t until = std::atoll(ReadTextFile(app + "UPDATE.kept/retry-after").c_str());
    EXPECT_GE(until - before, c.waitAtLeast);
    EXPECT_LE(until - before, c.waitAtMost + 2);
    const std::size_t asked = busy.RequestLog().size();
    EXPECT_EQ(Wait(Start()), 0) << ReadTextFile(work / "run.err");
    EXPECT_EQ(busy.RequestLog().size(), asked) << "no request before the time";
    EXPECT_NE(ReadTextFile(app + "ZOLTUpdate.log").find("this run makes no request"), std::string::npos);
  }

  // A line of 2 MB/s, well above the cap.
  NginxServer server(pub, "2m");
  for (const int kibps : {0, 128}) {
    SCOPED_TRACE(kibps);
    Install(old, "4.0.9", server.port());
    if (kibps != 0) CCryptConfigFile(app + "Config.dat", "").WriteInteger("Update", "MaxKiBps", kibps);
    const auto start = Clock::now();
    EXPECT_EQ(Wait(Start()), 0) << ReadTextFile(work / "run.err");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_EQ(Installed(), release);
    // 512 KiB at 128 KiB/s, of which a quarter second's worth may come at
    // once: 3.75 s at the least, however fast the line or loaded the machine.
    // Uncapped, it takes a fraction of that; only printed, as a load may slow it.
    std::printf("MaxKiBps %d: %.2f s\n", kibps, seconds);
    const bool capped = ReadTextFile(app + "ZOLTUpdate.log").find("downloads capped at 128 KiB/s") != std::string::npos;
    EXPECT_EQ(capped, kibps != 0) << ReadTextFile(app + "ZOLTUpdate.log");
    if (kibps != 0) {
      EXPECT_GE(seconds, 3.5);
    }
  }
}
