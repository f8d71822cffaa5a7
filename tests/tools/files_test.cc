/*
 * Tests for the file tools List, Read, Get and Search, run against the ToolsTest fixture's two
 * allowed folders and its outside folder. Each test builds a small tree with testing::Spit, links
 * and named pipes, calls a tool with the allowed folders, and checks both the returned struct and
 * its JSON from EncodeJson(ToJson(...)). The tests cover listing order, the entry cap, size and
 * time fields, read notes, whole-file base64 answers, search order and limits, cancellation
 * through a Context, and use by an unprivileged user. AsNobody forks a child so the permission
 * checks run without root.
 */
#include "tools/files.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "base/base64.h"
#include "base/file.h"
#include "fixture.h"
#include "tools/write.h"

namespace orvane::tools {
namespace {

using ::testing::ElementsAre;
using Files = ToolsTest;

// Keeps only the entry names, in listing order, so ElementsAre can check the order.
std::vector<std::string> Names(const Listing& l) {
  std::vector<std::string> names;
  for (const auto& e : l.entries) names.push_back(e.name);
  return names;
}

// The folder holds b, A.txt, b.txt, .hidden, .git, two links and a fifo. Only the folder b and the
// two regular files may remain, with the folder first.
TEST_F(Files, ListSortsFoldersFirstAndLeavesOutHiddenLinksAndSpecials) {
  fs::create_directories(a + "/b");
  testing::Spit(a + "/A.txt", "12345");
  testing::Spit(a + "/b.txt", "");
  testing::Spit(a + "/.hidden", "x");
  fs::create_directories(a + "/.git");
  Link(a + "/A.txt", a + "/link.txt");
  Link(outside, a + "/out");
  // The fifo is a special file that the listing must leave out.
  ASSERT_EQ(::mkfifo((a + "/pipe").c_str(), 0600), 0);
  auto l = List(a, folders);
  ASSERT_TRUE(l) << l.error().text();
  EXPECT_EQ(l->path, a);
  // The hidden file, the hidden folder, both links and the pipe are all absent, so more stays 0.
  EXPECT_THAT(Names(*l), ElementsAre("b", "A.txt", "b.txt"));
  EXPECT_TRUE(l->entries[0].folder);
  EXPECT_EQ(l->entries[1].size, 5);
  EXPECT_EQ(l->more, 0);

  // An empty file shows no size; a folder no size and "folder": true.
  std::string json = EncodeJson(ToJson(*l));
  // The folder entry goes straight from folder:true to modified, with no size field.
  EXPECT_THAT(json, ::testing::StartsWith(R"({"path":")" + a + R"(","entries":[{"name":"b","folder":true,"modified":")"));
  EXPECT_THAT(json, ::testing::HasSubstr(R"({"name":"A.txt","size":5,"modified":")"));
  EXPECT_THAT(json, ::testing::HasSubstr(R"({"name":"b.txt","modified":")"));
  // With more at 0, no more field is written, so the object closes right after the entries array.
  EXPECT_THAT(json, ::testing::EndsWith("}]}"));
}

// A fixed mtime of 1700000000 seconds is set, and the listing is made with TZ set, so the expected
// string carries that zone's +01:00 offset rather than UTC.
TEST_F(Files, ListModifiedIsLocalTimeWithOffset) {
  testing::Spit(a + "/f", "");
  struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(::utimes((a + "/f").c_str(), times), 0);
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // TZ is read while listing. It is unset and tzset is called again before any assertion, so a
  // failing ASSERT cannot leave the zone set for later tests.
  auto l = List(a, folders);
  ::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->entries[0].modified, "2023-11-14T23:13:20+01:00");
}

// There are 501 files f000 to f500 plus a hidden file and a link. Only the 501 regular files
// count: the first 500 by name are kept, ending at f499, and more holds the 1 left over.
TEST_F(Files, ListKeepsFiveHundredAndCountsTheRest) {
  for (int i = 0; i < 501; ++i) testing::Spit(fmt::format("{}/f{:03}", a, i), "");
  testing::Spit(a + "/.dot", "");
  Link(a + "/f000", a + "/zlink");
  auto l = List(a, folders);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->entries.size(), 500u);
  EXPECT_EQ(l->more, 1);
  EXPECT_EQ(l->entries.back().name, "f499");
  // A nonzero more is written as the last JSON field.
  EXPECT_THAT(EncodeJson(ToJson(*l)), ::testing::EndsWith(R"("more":1})"));
}

// A path of only spaces counts as no path. The JSON then has no entries and lists the allowed
// folders in the order given.
TEST_F(Files, ListWithoutPathGivesTheFolders) {
  auto l = List("  ", folders);
  ASSERT_TRUE(l);
  EXPECT_EQ(EncodeJson(ToJson(*l)), R"({"entries":[],"folders":[")" + a + R"(",")" + b + R"("]})");
  // home and places are set by hand to show that they are written after folders, and only when
  // set.
  l->home = "/h";
  l->places = {{"Documents", "/h/Documents"}};
  EXPECT_EQ(EncodeJson(ToJson(*l)), R"({"entries":[],"folders":[")" + a + R"(",")" + b +
                                        R"("],"home":"/h","places":[{"name":"Documents","path":"/h/Documents"}]})");
}

TEST_F(Files, ListErrors) {
  testing::Spit(a + "/file", "");
  EXPECT_TRUE(List(outside, folders).error().Is(ErrOutside));
  EXPECT_TRUE(List(a + "/missing", folders).error().Is(ErrNotExist));
  // A regular file is not a folder that can be listed.
  EXPECT_FALSE(List(a + "/file", folders));
  // A relative path with no allowed folder is looked up as written, and fails.
  EXPECT_FALSE(List("A", {}));
  // With no allowed folders, even an absolute path inside a is outside.
  EXPECT_TRUE(Read(a + "/file", {}).error().Is(ErrOutside));
}

// Text files answer with their text, and binary content or oversized text answers with a note.
// Known whole-file types answer with a mime and base64 data, whatever the case of the extension.
// At 3 MB, big.csv is over the text limit, while big.PDF of the same size is still sent whole.
TEST_F(Files, ReadAnswersTextWholeFilesOrNotes) {
  std::string big(3 * 1024 * 1024, 'a');
  struct Case {
    std::string name;
    std::string content;
    std::string text, note, mime;
  } cases[] = {
      {"a.txt", "hello", "hello", "", ""},
      {"notes.unknown", "héllo", "héllo", "", ""},
      {"noext", "x", "x", "", ""},
      {"bin.dat", std::string("\xff\xfe", 2), "", "not a text file", ""},
      {"big.csv", big, "", "too large to read", ""},
      {"big.PDF", big, "", "", "application/pdf"},
      {"pic.JPG", "\xff\xd8", "", "", "image/jpeg"},
      {"empty.txt", "", "", "", ""},
  };
  for (const auto& c : cases) {
    testing::Spit(a + "/" + c.name, c.content);
    auto f = Read(a + "/" + c.name, folders);
    ASSERT_TRUE(f) << c.name << ": " << f.error().text();
    EXPECT_EQ(f->path, a + "/" + c.name);
    EXPECT_EQ(f->text, c.text) << c.name;
    EXPECT_EQ(f->note, c.note) << c.name;
    EXPECT_EQ(f->mime, c.mime) << c.name;
    // Only whole-file answers fill in name, size and data, and data decodes back to the bytes
    // written.
    if (!c.mime.empty()) {
      EXPECT_EQ(f->name, c.name);
      EXPECT_EQ(f->size, static_cast<int64_t>(c.content.size()));
      EXPECT_EQ(DecodeBase64(f->data).value(), c.content);
    }
  }
  // Over 20 MB a whole-file type answers with a note.
  ASSERT_EQ(::truncate((a + "/big.PDF").c_str(), kMaxWhole + 1), 0);
  // truncate grew the file to kMaxWhole + 1 bytes without writing them. One byte over the limit is
  // enough to get the note.
  EXPECT_EQ(Read(a + "/big.PDF", folders)->note, "too large to read (over 20 MB)");
  // A plain text read serializes only path and text; empty note and mime fields are left out.
  EXPECT_EQ(EncodeJson(ToJson(*Read(a + "/a.txt", folders))), R"({"path":")" + a + R"(/a.txt","text":"hello"})");
}

// r.PDF exists only in a, so the relative name resolves there. Get sends text types whole as well.
TEST_F(Files, GetSendsWholeFilesOfKnownTypes) {
  testing::Spit(a + "/r.PDF", "%PDF");
  testing::Spit(a + "/empty.txt", "");
  testing::Spit(a + "/x.unknown", "text");
  auto f = Get("r.PDF", folders);
  ASSERT_TRUE(f) << f.error().text();
  // data is the base64 of the four bytes written, and size is 4.
  EXPECT_EQ(EncodeJson(ToJson(*f)), R"({"path":")" + a + R"(/r.PDF","name":"r.PDF","mime":"application/pdf","size":4,"data":"JVBERg=="})");
  auto empty = Get(a + "/empty.txt", folders);
  ASSERT_TRUE(empty);
  // An empty file has no size or data field at all, and .txt maps to text/plain.
  EXPECT_EQ(EncodeJson(ToJson(*empty)), R"({"path":")" + a + R"(/empty.txt","name":"empty.txt","mime":"text/plain"})");
  EXPECT_EQ(Get(a + "/x.unknown", folders).error().text(),
            "only PDF, Word, Excel, PowerPoint, text, CSV, Markdown and image files can be sent");
  // Past kMaxWhole, Get refuses with an error, where Read answered with a note.
  testing::Spit(a + "/huge.png", "");
  ASSERT_EQ(::truncate((a + "/huge.png").c_str(), kMaxWhole + 1), 0);
  EXPECT_EQ(Get(a + "/huge.png", folders).error().text(), "the file is over 20 MB, too large to send");
}

TEST_F(Files, ReadAndGetRefuseFoldersSpecialsAndOutside) {
  ASSERT_EQ(::mkfifo((a + "/pipe.txt").c_str(), 0600), 0);
  Link(outside + "/secret.txt", a + "/s.txt");
  // Both tools run through the same function pointer, so each refusal is checked for both.
  for (auto op : {&Read, &Get}) {
    EXPECT_EQ(op(a, folders).error().text(), "is a folder");
    // A named pipe is never opened: no writer would ever come, so opening could block.
    EXPECT_EQ(op(a + "/pipe.txt", folders).error().text(), "is not a regular file");
    // A link is judged by where it points, not where it sits.
    EXPECT_TRUE(op(a + "/s.txt", folders).error().Is(ErrOutside));
    EXPECT_TRUE(op(outside + "/secret.txt", folders).error().Is(ErrOutside));
    EXPECT_TRUE(op(a + "/missing.txt", folders).error().Is(ErrNotExist));
    // /dev/null lies outside the allowed folders, so the outside refusal comes before its type is
    // looked at.
    EXPECT_TRUE(op("/dev/null", folders).error().Is(ErrOutside));
  }
  // With /dev allowed, the device gets the type refusal instead.
  EXPECT_EQ(Read("/dev/zero", {"/dev"}).error().text(), "is not a regular file");
}

TEST_F(Files, SearchMatchesNamesAndTextInWalkOrder) {
  fs::create_directories(a + "/sub");
  fs::create_directories(a + "/.hidden");
  testing::Spit(a + "/budget-2024-final.xlsx", "PK binary");
  testing::Spit(a + "/sub/notes.txt", "The BUDGET for 2024 is here");
  testing::Spit(a + "/sub/other.txt", "budget only");
  testing::Spit(a + "/.hidden/budget 2024.txt", "budget 2024");
  testing::Spit(a + "/.dotfile-budget-2024", "");  // a hidden file is still searched
  testing::Spit(a + "/bin.dat", std::string("budget 2024 \xff", 13));
  Link(a + "/sub/notes.txt", a + "/budget-2024-link.txt");
  Link(outside, a + "/out");
  testing::Spit(outside + "/budget 2024.txt", "");
  testing::Spit(b + "/Budget_2024.md", "");
  ASSERT_EQ(::mkfifo((a + "/budget 2024.fifo").c_str(), 0600), 0);

  // The doubled space is ignored because each word is matched on its own. other.txt holds only one
  // of the two words and is not matched.
  auto m = Search(Context::Background(), "Budget  2024", folders);
  ASSERT_TRUE(m) << m.error().text();
  std::vector<std::string> paths;
  for (const auto& x : *m) paths.push_back(x.path);
  // Left out: the file under the hidden folder, bin.dat with its binary byte, the link in a, the
  // out link to the outside, and the fifo. The results follow walk order, so a comes before b.
  EXPECT_THAT(paths, ElementsAre(a + "/.dotfile-budget-2024", a + "/budget-2024-final.xlsx",
                                 a + "/sub/notes.txt", b + "/Budget_2024.md"));
  // Index 1 is the xlsx. Size 9 is its byte count, and modified is a 20-character UTC time ending
  // in Z, unlike List's local time with an offset.
  EXPECT_EQ((*m)[1].size, 9);
  EXPECT_EQ((*m)[1].modified.size(), 20u);
  EXPECT_EQ((*m)[1].modified.back(), 'Z');

  // A query of only whitespace is an error, not an empty result.
  EXPECT_EQ(Search(Context::Background(), " \t", folders).error().text(), "empty query");
  EXPECT_TRUE(Search(Context::Background(), "nothing-like-this", folders)->empty());
  // Missing folders are skipped.
  EXPECT_TRUE(Search(Context::Background(), "x", {home + "/missing"})->empty());
}

// SparseTree builds a tree with no match, so the walk lasts long enough to be cancelled. The main
// thread cancels as soon as the worker has set started, and Search must answer ErrCanceled instead
// of results.
TEST_F(Files, SearchEndsWithTheCall) {
  testing::SparseTree(a, 40, 100, kSearchBytes);  // nothing matches: a long walk
  Context ctx = Context::Background().WithCancel();
  std::atomic<bool> started = false;
  Result<std::vector<Match>> found;
  std::jthread search([&] {
    started = true;
    found = Search(ctx, "needle", folders);
  });
  while (!started) std::this_thread::yield();
  ctx.Cancel();
  search.join();
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().Is(ErrCanceled));
}

// Names and words are lowered as the index lowers them, whatever the script.
TEST_F(Files, SearchLowersEveryScript) {
  testing::Spit(a + "/\u0130STANBUL.txt", "");
  testing::Spit(a + "/notes.txt", "\u1ea2NH C\u1ee6A T\u00d4I");
  struct Case {
    std::string query, found;
  } cases[] = {
      {"istanbul", a + "/\u0130STANBUL.txt"},
      {"\u0130stanbul", a + "/\u0130STANBUL.txt"},
      {"\u1ea3nh c\u1ee7a", a + "/notes.txt"},
  };
  // Each query must find exactly one file, either through its name or through its text.
  for (const auto& c : cases) {
    auto m = Search(Context::Background(), c.query, folders);
    ASSERT_TRUE(m) << c.query;
    ASSERT_EQ(m->size(), 1u) << c.query;
    EXPECT_EQ(m->front().path, c.found) << c.query;
  }
}

// Runs `steps` in a child process as the unprivileged user "nobody" and returns what it
// wrote; the tests run as root, which no permission stops.
std::string AsNobody(const std::function<std::string()>& steps) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // setgroups drops root's extra groups first. setgid must come before setuid, because once the
    // user id is dropped the process can no longer change its group.
    std::string out = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0
                          ? steps()
                          : "could not become nobody";
    // Only the child writes to the pipe, once, and then leaves with _exit, which skips atexit
    // handlers in the forked copy of the test process.
    ssize_t ignored = ::write(fds[1], out.data(), out.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // The parent closed its own write end first; otherwise read would never see end of file when the
  // child exits.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // The exit status is collected but not checked; only the text matters.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

// An allowed folder under parents that can be entered but not listed (mode 0711) works as
// it does for the shell's tools: read, list, create and search.
TEST_F(Files, FoldersUnderSearchOnlyParentsWorkForAnUnprivilegedUser) {
  std::string parent = home + "/parent";
  std::string mine = parent + "/mine";
  fs::create_directories(mine + "/sub");
  testing::Spit(mine + "/notes.txt", "hello there");
  for (const auto& p : {mine, mine + "/sub", mine + "/notes.txt"}) {
    // The allowed folder and everything in it belong to nobody, so any failure can only come from
    // the parents.
    ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  }
  // Mode 0711 lets others enter home and parent but not list them.
  for (const auto& p : {home, parent}) ASSERT_EQ(::chmod(p.c_str(), 0711), 0);
  Folders allowed = {mine};

  std::string got = AsNobody([&] {
    std::string out;
    auto r = Read(mine + "/notes.txt", allowed);
    out += "read: " + (r ? r->text : r.error().text()) + "\n";
    auto l = List(mine, allowed);
    out += "list: " + (l ? std::to_string(l->entries.size()) : l.error().text()) + "\n";
    auto w = Write({.action = "create", .path = mine + "/new.txt", .content = "made"}, allowed);
    out += "create: " + (w ? w->path : w.error().text()) + "\n";
    auto m = Search(Context::Background(), "hello", allowed);
    out += "search: " + (m ? (m->empty() ? "nothing" : m->front().path) : m.error().text()) + "\n";
    return out;
  });
  // list: 2 counts notes.txt and sub, because new.txt is created after the listing.
  EXPECT_EQ(got, "read: hello there\nlist: 2\ncreate: " + mine + "/new.txt\nsearch: " + mine +
                     "/notes.txt\n");
  EXPECT_EQ(testing::Slurp(mine + "/new.txt"), "made");
}

// There are 60 name hits in a. The results stop at 50, ending at hit49, so nothing in b is
// reached. late.txt holds needle only after its first kSearchBytes bytes, so a text search never
// sees it.
TEST_F(Files, SearchStopsAtFiftyAndReadsOnlyTheStart) {
  for (int i = 0; i < 60; ++i) testing::Spit(fmt::format("{}/hit{:02}", a, i), "");
  testing::Spit(b + "/late.txt", std::string(kSearchBytes, 'x') + "needle");
  auto m = Search(Context::Background(), "hit", folders);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 50u);
  EXPECT_EQ(m->back().path, a + "/hit49");
  EXPECT_TRUE(Search(Context::Background(), "needle", folders)->empty());
  // Match JSON keeps a zero size, where listings and Get leave it out.
  EXPECT_EQ(EncodeJson(ToJson(Match{"/p", 0, "2024-01-02T03:04:05Z"})),
            R"({"path":"/p","size":0,"modified":"2024-01-02T03:04:05Z"})");
}

}  // namespace
}  // namespace orvane::tools
