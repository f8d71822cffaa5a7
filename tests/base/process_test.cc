/*
 * Checks running child programs with RunProcess and StartDetached: exit codes and signals, output
 * routing, environment and folder, process groups, inherited descriptors, time limits,
 * cancellation, start errors, path search, and the bounded TailBuffer sink. MustRun collects
 * output into strings unless the options already carry sinks. Tests that kill a group print the
 * background child's pid first. Ended then polls /proc to confirm that child really stopped.
 */
#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs script through /bin/sh -c.
ProcessOptions Shell(std::string script) { return {.args = {"/bin/sh", "-c", std::move(script)}}; }

struct Ran {
  ProcessResult result;
  std::string out;
  std::string err;
};

// The sinks append to ran by reference, and ran outlives the RunProcess call that invokes them.
// When merge_stderr is set no err sink is added, so all output reaches out.
Ran MustRun(ProcessOptions options, const Context& ctx = Context::Background()) {
  Ran ran;
  if (!options.out) options.out = [&](std::string_view d) { ran.out += d; };
  if (!options.err && !options.merge_stderr) options.err = [&](std::string_view d) { ran.err += d; };
  auto r = RunProcess(ctx, options);
  // A failure to start counts as a test failure, and ran keeps its default values.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
  if (r) ran.result = *r;
  return ran;
}

// The process with this id has ended (gone, or a zombie waiting for its new parent).
bool Ended(pid_t pid) {
  // Polls for up to 300 × 10 ms, which is 3 s. A missing stat file means the process is gone.
  // Otherwise the state letter sits two characters after the last ')', and rfind is used because
  // the command name may itself contain parentheses; Z there marks a zombie.
  for (int i = 0; i < 300; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Process, ExitStatusAndSignal) {
  // A process killed by a signal reports exit_code -1 and the signal number. A normal exit reports
  // signal 0.
  struct Case {
    std::string script;
    int exit_code;
    int signal;
  } cases[] = {
      {"true", 0, 0},
      {"exit 3", 3, 0},
      {"kill -KILL $$", -1, SIGKILL},
      {"kill -TERM $$", -1, SIGTERM},
  };
  for (const auto& c : cases) {
    Ran ran = MustRun(Shell(c.script));
    EXPECT_EQ(ran.result.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(ran.result.signal, c.signal) << c.script;
    EXPECT_FALSE(ran.result.timed_out);
    EXPECT_FALSE(ran.result.canceled);
  }
}

TEST(Process, MergedOutputKeepsOrderAndSeparateStreamsStaySeparate) {
  // With merge_stderr both streams share one pipe, so the a/b/c/d interleaving is kept exactly.
  ProcessOptions merged = Shell("echo a; echo b >&2; echo c; echo d >&2");
  merged.merge_stderr = true;
  EXPECT_EQ(MustRun(merged).out, "a\nb\nc\nd\n");

  Ran apart = MustRun(Shell("echo a; echo b >&2; echo c"));
  EXPECT_EQ(apart.out, "a\nc\n");
  EXPECT_EQ(apart.err, "b\n");

  // Without sinks the output goes nowhere and the program still runs to its end.
  auto quiet = RunProcess(Context::Background(), Shell("echo gone; echo gone >&2; exit 4"));
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->exit_code, 4);
}

TEST(Process, EnvironmentFolderAndNullInput) {
  testing::TempDir dir;
  // The shell prints its folder, the one variable set, HOME or "none" if it is unset, then
  // whatever cat reads, then "end".
  ProcessOptions options = Shell("pwd; echo \"$ONLY\"; echo \"${HOME:-none}\"; cat; echo end");
  options.env = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"};
  options.dir = dir.path().string();
  // `cat` must see the end of input at once rather than wait on ours.
  Ran ran = MustRun(options);
  // HOME prints "none", which shows env replaces the whole environment. The empty line between
  // "none" and "end" shows cat read nothing.
  EXPECT_EQ(ran.out, dir.path().string() + "\nthis\nnone\nend\n");
}

TEST(Process, OwnGroupAndNoInheritedDescriptors) {
  // A descriptor this process opened without close-on-exec must not reach the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  // The shell prints its pid, field 5 of its stat (its group id) and its open descriptors. Equal
  // pid and group show the child leads its own group, and only 0, 1 and 2 may be open.
  Ran ran = MustRun(Shell("echo $$; cut -d' ' -f5 /proc/$$/stat; ls /proc/$$/fd | sort -n | tr '\\n' ' '"));
  ::close(leaked);
  std::istringstream lines(ran.out);
  std::string pid, group, fds;
  std::getline(lines, pid);
  std::getline(lines, group);
  std::getline(lines, fds);
  EXPECT_EQ(pid, group);
  EXPECT_EQ(fds, "0 1 2 ");
}

TEST(Process, TimeLimitKillsTheWholeGroup) {
  // The shell waits on a background child: both must end at the limit.
  ProcessOptions options = Shell("sleep 30 & echo $!; wait");
  // At 200 ms the whole group gets SIGKILL, so the shell reports that signal with exit_code -1 and
  // its sleep ends too. The 10 s bound shows the run did not wait out sleep 30.
  options.timeout = 200ms;
  auto start = std::chrono::steady_clock::now();
  Ran ran = MustRun(options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(ran.result.timed_out);
  EXPECT_EQ(ran.result.exit_code, -1);
  EXPECT_EQ(ran.result.signal, SIGKILL);
  EXPECT_TRUE(Ended(std::stoi(ran.out)));
}

TEST(Process, BackgroundChildHoldingTheOutputIsKilledAtTheLimit) {
  // The shell ends at once, but its child keeps the output open: the run lasts until the
  // limit, then the child is killed and the shell's own status is kept.
  ProcessOptions options = Shell("sleep 30 & echo $!; exit 5");
  // timed_out is set even though the shell exited 5 on its own, because the run keeps waiting
  // while the pipe is still held open.
  options.timeout = 300ms;
  Ran ran = MustRun(options);
  EXPECT_TRUE(ran.result.timed_out);
  EXPECT_EQ(ran.result.exit_code, 5);
  EXPECT_TRUE(Ended(std::stoi(ran.out)));
}

TEST(Process, ContextEndKillsTheGroup) {
  // The cancel comes from another thread after 100 ms, and the run reports canceled, not
  // timed_out.
  Context ctx = Context::Background().WithCancel();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    ctx.Cancel();
  });
  Ran ran = MustRun(Shell("sleep 30 & echo $!; wait"), ctx);
  EXPECT_TRUE(ran.result.canceled);
  EXPECT_FALSE(ran.result.timed_out);
  EXPECT_EQ(ran.result.exit_code, -1);
  EXPECT_TRUE(Ended(std::stoi(ran.out)));

  // An ended context stops the program straight away.
  Ran late = MustRun(Shell("sleep 30"), ctx);
  EXPECT_TRUE(late.result.canceled);
}

TEST(Process, StartFailures) {
  testing::TempDir dir;
  // Each failure must give the same message from RunProcess and from StartDetached. search_path
  // names an empty folder, so the bare name cannot be found.
  struct Case {
    ProcessOptions options;
    std::string message;
  } cases[] = {
      {{.args = {}}, "no program to start"},
      {{.args = {"no-such-program-here"}, .search_path = dir.path().string()},
       "no-such-program-here: executable file not found in the search path"},
      {{.args = {"/no/such/program"}}, "start /no/such/program: no such file or directory"},
      {{.args = {"/bin/true"}, .dir = "/no/such/folder"}, "chdir /no/such/folder: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = RunProcess(Context::Background(), c.options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), c.message);
    auto d = StartDetached(c.options);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), c.message);
  }
}

TEST(Process, LookPathUsesOnlyExecutableFilesInNamedFolders) {
  testing::TempDir dir;
  auto a = dir.path() / "a", b = dir.path() / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  testing::Spit(a / "tool", "not executable");
  testing::Spit(b / "tool", "#!/bin/sh\necho from b\n");
  std::filesystem::permissions(b / "tool", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(a / "dirtool");
  // The doubled colon makes an empty item, which is skipped. The tool in a is not executable and
  // dirtool is a folder, so only b's tool qualifies.
  std::string path = a.string() + "::" + b.string();
  EXPECT_EQ(LookPath("tool", path).value(), (b / "tool").string());
  EXPECT_FALSE(LookPath("dirtool", path));
  // A name containing a slash is returned as given, without any search.
  EXPECT_EQ(LookPath("./x", "").value(), "./x");
  // A program is never taken from the working folder through an empty item.
  EXPECT_FALSE(LookPath("tool", ":"));

  // RunProcess resolves args[0] through the same search path.
  ProcessOptions options{.args = {"tool"}, .search_path = path};
  EXPECT_EQ(MustRun(options).out, "from b\n");
}

TEST(Process, StartDetachedLeavesNothingToReap) {
  testing::TempDir dir;
  auto mark = dir.path() / "mark";
  ProcessOptions options = Shell("sleep 0.1; echo \"$1\" > \"$2\"");
  // Words after the script become $0, $1 and $2, so the shell writes "hello" into the mark file.
  options.args.insert(options.args.end(), {"sh", "hello", mark.string()});
  ASSERT_TRUE(StartDetached(options));
  // Waits up to 3 s for the detached shell to write the mark.
  for (int i = 0; i < 300 && testing::Slurp(mark).empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testing::Slurp(mark), "hello\n");
  // Every child this test process started has been reaped.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(Process, LargeOutputThroughTailStaysBounded) {
  // 2000 lines come to well over 1000 bytes. The tail is therefore cut and keeps exactly the last
  // 1000 bytes, ending with the final line.
  TailBuffer tail(1000);
  ProcessOptions options = Shell("i=0; while [ $i -lt 2000 ]; do echo line$i; i=$((i+1)); done");
  options.out = tail.Sink();
  options.merge_stderr = true;
  ASSERT_TRUE(RunProcess(Context::Background(), options));
  std::string text = tail.Text();
  EXPECT_TRUE(tail.cut());
  EXPECT_EQ(text.size(), 1000u);
  EXPECT_TRUE(text.ends_with("line1999\n"));
}

TEST(TailBuffer, KeepsTheLastBytesInOrder) {
  // Filling the buffer exactly is not a cut. cut stays set once any byte has been dropped, even if
  // a later write alone fills the buffer, and a zero limit drops everything.
  struct Case {
    size_t limit;
    std::vector<std::string> writes;
    std::string text;
    bool cut;
  } cases[] = {
      {5, {}, "", false},
      {5, {"abc"}, "abc", false},
      {5, {"abc", "de"}, "abcde", false},
      {5, {"abc", "def"}, "bcdef", true},
      {5, {"abcdefgh"}, "defgh", true},
      {5, {"abcde"}, "abcde", false},
      {5, {"x", "abcde"}, "abcde", true},
      {3, {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "hij", true},
      {0, {"a"}, "", true},
  };
  for (const auto& c : cases) {
    TailBuffer tail(c.limit);
    for (const auto& w : c.writes) tail.Write(w);
    EXPECT_EQ(tail.Text(), c.text) << c.limit << " " << c.writes.size();
    EXPECT_EQ(tail.cut(), c.cut) << c.limit << " " << c.writes.size();
  }
}

}  // namespace
}  // namespace orvane
