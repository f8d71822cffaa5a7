/*
 * Exercises Index against a temporary tree on a ManualClock. Scans list regular files and skip
 * links, pipes and some folders. Later scans record added, changed and removed events, and
 * HashSome fills in SHA-256 fingerprints in batches. The fixture reopens the index from its file
 * to show what persists. Tests cover damaged and half-written files, trimming events by age and by
 * count, the Fresh staleness rule, cancellation, unreadable files, the background Run loop and
 * concurrent use.
 */
#include "index/index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/sha256.h"
#include "index/fixture.h"
#include "index/internal/content.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orvane::index {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using orvane::testing::ManualClock;
using testing::Utc;
using testing::WriteFile;

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The temp path is resolved because the index stores resolved paths, and P must build the same
    // strings.
    root_ = fs::canonical(tmp_.path()) / "files";
    fs::create_directories(root_);
    Reopen();
  }
  void Reopen() {
    // The old index is released before a new one opens the same file.
    index_.reset();
    auto opened = Index::Open(tmp_.path() / "index", {.clock = clock_});
    ASSERT_TRUE(opened) << opened.error().text();
    index_ = std::move(*opened);
  }
  std::string P(const std::string& rel) const { return (root_ / rel).string(); }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const Entry& e : index_->Entries()) paths.push_back(e.path);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  std::vector<std::pair<std::string, std::string>> EventList() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const Event& e : index_->Events()) out.emplace_back(e.kind, e.path);
    return out;
  }
  Entry Find(const std::string& path) const {
    for (const Entry& e : index_->Entries()) {
      if (e.path == path) return e;
    }
    // An empty Entry when the path is absent, so hash checks on it see an empty string.
    return {};
  }
  Status Scan() { return index_->Scan(Context::Background(), {root_.string()}); }

  orvane::testing::TempDir tmp_;
  // Events take their times from this clock, which moves only when a test advances it.
  std::shared_ptr<ManualClock> clock_ = ManualClock::Make(Utc(2026, 3, 1));
  fs::path root_;
  std::unique_ptr<Index> index_;
};

TEST_F(IndexTest, FirstScanListsFilesWithoutEvents) {
  WriteFile(P("a.txt"), "alpha");
  WriteFile(P(".env"), "SECRET=1");
  WriteFile(P("sub/deeper/b.md"), "beta");
  WriteFile(P(".git/config"), "x");
  WriteFile(P("node_modules/x.js"), "x");
  WriteFile(P("sub/Node_Modules/y.js"), "x");
  WriteFile(P("sub/__pycache__/c.pyc"), "x");
  WriteFile(P("$RECYCLE.BIN/d"), "x");
  WriteFile(P("System Volume Information/e"), "x");
  WriteFile(P("..notes"), "dots");
  WriteFile(P("bad-\xff\xfe.txt"), "latin");
  fs::create_symlink(P("a.txt"), P("link.txt"));
  fs::create_directory_symlink(root_ / "sub", root_ / "linkdir");
  ASSERT_EQ(::mkfifo(P("pipe").c_str(), 0600), 0);

  ASSERT_TRUE(Scan());
  // Byte order puts ..notes before .env. Hidden files and the non-UTF-8 name are listed, while
  // .git, node_modules in any case, __pycache__, the system folders, both links and the pipe are
  // not.
  EXPECT_THAT(Paths(), ElementsAre(P("..notes"), P(".env"), P("a.txt"), P("bad-\xff\xfe.txt"),
                                   P("sub/deeper/b.md")));
  // A first scan has no baseline, so nothing counts as added.
  EXPECT_THAT(index_->Events(), IsEmpty());
  Entry a = Find(P("a.txt"));
  struct stat st;
  ASSERT_EQ(::stat(P("a.txt").c_str(), &st), 0);
  EXPECT_EQ(a.size, 5);
  // The modification time is kept to the nanosecond, as stat reports it.
  EXPECT_EQ(a.modified.time_since_epoch().count(),
            st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec);
  // Scans fill in no fingerprints; only HashSome does.
  EXPECT_EQ(a.hash, "");
}

TEST_F(IndexTest, AllowedFolderThroughLinkAndUnresolvable) {
  WriteFile(P("a.txt"), "alpha");
  fs::create_directory_symlink(root_, tmp_.path() / "alias");
  // The folder reached through the alias is scanned, and the one that does not exist is skipped
  // without failing the scan.
  ASSERT_TRUE(index_->Scan(Context::Background(), {(tmp_.path() / "alias").string(), (tmp_.path() / "gone").string()}));
  // Paths are under the resolved folder.
  EXPECT_THAT(Paths(), ElementsAre(P("a.txt")));
}

TEST_F(IndexTest, OverlappingFoldersListEachFileOnce) {
  WriteFile(P("sub/a.txt"), "alpha");
  // The root given twice plus a folder inside it: the file is listed once, and after a change it
  // gives one event.
  ASSERT_TRUE(index_->Scan(Context::Background(), {root_.string(), P("sub"), root_.string()}));
  EXPECT_THAT(Paths(), ElementsAre(P("sub/a.txt")));
  WriteFile(P("sub/a.txt"), "alpha2", Utc(2026, 1, 1));
  ASSERT_TRUE(index_->Scan(Context::Background(), {root_.string(), P("sub"), root_.string()}));
  EXPECT_THAT(EventList(), ElementsAre(std::pair{std::string("changed"), P("sub/a.txt")}));
}

TEST_F(IndexTest, ChangesBetweenScans) {
  WriteFile(P("keep.txt"), "same", Utc(2026, 1, 1));
  WriteFile(P("touch.txt"), "size", Utc(2026, 1, 1));
  WriteFile(P("gone.txt"), "bye");
  ASSERT_TRUE(Scan());
  // All three files, gone.txt included, are fingerprinted in one batch of up to ten.
  EXPECT_EQ(index_->HashSome(Context::Background(), 10), 3);
  EXPECT_EQ(Find(P("touch.txt")).hash, HexLower(Sha256("size")));

  clock_->Advance(std::chrono::minutes(5));
  // Same content and size but a new time, and the time alone marks the file changed.
  WriteFile(P("touch.txt"), "size", Utc(2026, 1, 2));  // same size, new time
  fs::remove(P("gone.txt"));
  WriteFile(P("new/fresh.txt"), "hi");
  ASSERT_TRUE(Scan());
  EXPECT_THAT(EventList(), UnorderedElementsAre(std::pair{std::string("changed"), P("touch.txt")},
                                                std::pair{std::string("added"), P("new/fresh.txt")},
                                                std::pair{std::string("removed"), P("gone.txt")}));
  for (const Event& e : index_->Events()) EXPECT_EQ(e.at.time, clock_->Now());
  // A changed file loses its fingerprint, while keep.txt keeps its own.
  EXPECT_EQ(Find(P("touch.txt")).hash, "");
  EXPECT_EQ(Find(P("keep.txt")).hash, HexLower(Sha256("same")));
  // Two files are pending: touch.txt and new/fresh.txt.
  EXPECT_EQ(index_->HashSome(Context::Background(), 10), 2);
  EXPECT_EQ(Find(P("touch.txt")).hash, HexLower(Sha256("size")));
}

TEST_F(IndexTest, FoldersJoiningOrLeavingMakeNoEvents) {
  fs::path other = fs::canonical(tmp_.path()) / "other";
  WriteFile(P("a.txt"), "a");
  WriteFile(other / "b.txt", "b");
  ASSERT_TRUE(Scan());
  // Adding a folder lists its files without added events, and dropping one removes them without
  // removed events.
  ASSERT_TRUE(index_->Scan(Context::Background(), {root_.string(), other.string()}));
  EXPECT_THAT(Paths(), ElementsAre(P("a.txt"), (other / "b.txt").string()));
  ASSERT_TRUE(index_->Scan(Context::Background(), {other.string()}));
  EXPECT_THAT(Paths(), ElementsAre((other / "b.txt").string()));
  EXPECT_THAT(index_->Events(), IsEmpty());
  // A folder that cannot be resolved drops out without "removed" events too.
  fs::remove_all(other);
  ASSERT_TRUE(index_->Scan(Context::Background(), {other.string()}));
  EXPECT_THAT(Paths(), IsEmpty());
  EXPECT_THAT(index_->Events(), IsEmpty());
}

TEST_F(IndexTest, FreshScansOnlyWhenStale) {
  fs::path other = fs::canonical(tmp_.path()) / "other";
  fs::create_directories(other);
  std::vector<std::string> folders{root_.string(), other.string()};
  // Never scanned, so Fresh scans at once even though the tree is still empty.
  ASSERT_TRUE(index_->Fresh(Context::Background(), folders, std::chrono::seconds(60)));  // never scanned
  WriteFile(P("a.txt"), "a");
  clock_->Advance(std::chrono::seconds(60));
  ASSERT_TRUE(index_->Fresh(Context::Background(), folders, std::chrono::seconds(60)));
  EXPECT_THAT(Paths(), IsEmpty());  // exactly 60 seconds is still fresh
  ASSERT_TRUE(index_->Fresh(Context::Background(), {other.string(), root_.string()}, std::chrono::seconds(60)));
  EXPECT_THAT(Paths(), ElementsAre(P("a.txt")));  // another order scans
  WriteFile(P("b.txt"), "b");
  // 61 seconds is past the 60-second age, so the same folder order scans again.
  clock_->Advance(std::chrono::seconds(61));
  ASSERT_TRUE(index_->Fresh(Context::Background(), {other.string(), root_.string()}, std::chrono::seconds(60)));
  EXPECT_THAT(Paths(), ElementsAre(P("a.txt"), P("b.txt")));
}

TEST_F(IndexTest, RestartKeepsEverything) {
  // A time with a nanosecond part shows that saving keeps full precision.
  WriteFile(P("a.txt"), "alpha", Utc(2025, 6, 1, 12, 30) + std::chrono::nanoseconds(123456789));
  WriteFile(P("b.txt"), "");
  ASSERT_TRUE(Scan());
  index_->HashSome(Context::Background(), 10);
  fs::remove(P("b.txt"));
  ASSERT_TRUE(Scan());
  // Saved after the second scan, so the file holds the one removed event for b.txt.
  ASSERT_TRUE(index_->Save());
  auto entries = index_->Entries();
  auto events = index_->Events();
  ASSERT_EQ(events.size(), 1u);
  Reopen();
  EXPECT_EQ(index_->Entries(), entries);
  EXPECT_EQ(index_->Events(), events);
  EXPECT_EQ(Find(P("a.txt")).modified.time_since_epoch().count() % 1'000'000'000, 123456789);
  auto summary = index_->Summary("");
  ASSERT_TRUE(summary);
  EXPECT_THAT(summary->folders, ElementsAre(root_.string()));
  EXPECT_EQ(summary->updated, "");  // no scan since opening
  // Not scanned since opening: the first Fresh scans even with the same folders.
  WriteFile(P("c.txt"), "c");
  ASSERT_TRUE(index_->Fresh(Context::Background(), {root_.string()}, std::chrono::hours(1)));
  EXPECT_THAT(Paths(), ElementsAre(P("a.txt"), P("c.txt")));
}

TEST_F(IndexTest, DamagedFilesGiveAnEmptyIndex) {
  WriteFile(P("a.txt"), "alpha");
  ASSERT_TRUE(Scan());
  std::string good = orvane::testing::Slurp(index_->file());
  ASSERT_GT(good.size(), 20u);
  // Truncated by one byte and cut to ten, a lone byte, plain text, a trailing extra byte, empty,
  // and a short crafted header. Each of these gives an empty index, not a failed Open.
  for (const std::string& bad :
       {good.substr(0, good.size() - 1), good.substr(0, 10), std::string("\x80", 1),
        std::string("not an index at all"), good + "x", std::string(),
        std::string("\x81\xa6" "format" "\xa1" "x", 10)}) {
    orvane::testing::Spit(index_->file(), bad);
    Reopen();
    EXPECT_THAT(Paths(), IsEmpty());
    EXPECT_THAT(index_->Events(), IsEmpty());
  }
  // Writing the good bytes back shows that the reopen path itself works.
  orvane::testing::Spit(index_->file(), good);
  Reopen();
  EXPECT_THAT(Paths(), ElementsAre(P("a.txt")));
}

TEST_F(IndexTest, InterruptedOrFailedSaveKeepsThePreviousFile) {
  WriteFile(P("a.txt"), "alpha");
  ASSERT_TRUE(Scan());
  std::string good = orvane::testing::Slurp(index_->file());
  fs::path temp = index_->file();
  temp += ".new";
  // A save killed halfway leaves a partial ".new" beside the file.
  orvane::testing::Spit(temp, good.substr(0, good.size() / 2));
  // The partial .new file is ignored, and the previous file is read.
  Reopen();
  EXPECT_THAT(Paths(), ElementsAre(P("a.txt")));
  // A save that cannot write returns the error and leaves the file as it was.
  fs::remove(temp);
  // A folder where the temporary file goes makes the save fail, so Scan returns the error.
  fs::create_directory(temp);
  WriteFile(P("b.txt"), "b");
  Status s = Scan();
  ASSERT_FALSE(s);
  EXPECT_EQ(orvane::testing::Slurp(index_->file()), good);
  // The file keeps its owner-only mode of 0600.
  EXPECT_EQ(orvane::testing::Mode(index_->file()), 0600);
}

TEST_F(IndexTest, OldEventsAreTrimmed) {
  WriteFile(P("a.txt"), "a");
  ASSERT_TRUE(Scan());
  // Thirteen scans each record one change, ten days apart on the clock, and only the ten that fall
  // within kEventAge of the last scan survive.
  for (int day = 0; day <= 120; day += 10) {  // a change every ten days
    clock_->Advance(std::chrono::hours(24 * 10));
    // The time written differs every round, so each scan sees a change.
    WriteFile(P("a.txt"), "a", Utc(2024, 1, 1) + std::chrono::hours(24 * day));
    ASSERT_TRUE(Scan());
  }
  auto events = index_->Events();
  ASSERT_FALSE(events.empty());
  EXPECT_GE(events.front().at.time, clock_->Now() - kEventAge);
  EXPECT_EQ(events.size(), 10u);  // days 30 to 120 before now
}

TEST_F(IndexTest, AtMostFiftyThousandEvents) {
  // An index file with a full history of events.
  Snapshot snapshot;
  for (size_t i = 0; i < kMaxEvents; ++i) {
    // Each event is an hour old with a 3600-second offset, so the first loaded event shows the
    // offset survived.
    snapshot.events.push_back(
        {"/x/" + std::to_string(i), "removed", {clock_->Now() - std::chrono::hours(1), 3600}});
  }
  orvane::testing::Spit(index_->file(), EncodeSnapshot({}, snapshot.events, {}));
  Reopen();
  ASSERT_EQ(index_->Events().size(), kMaxEvents);
  EXPECT_EQ(index_->Events().front().at.offset_seconds, 3600);
  WriteFile(P("a.txt"), "a");
  ASSERT_TRUE(Scan());  // a baseline exists, but a.txt is in no old folder: no event
  WriteFile(P("b.txt"), "b");
  // One more event at capacity drops the oldest, /x/0, and appends b.txt at the end.
  ASSERT_TRUE(Scan());
  auto events = index_->Events();
  ASSERT_EQ(events.size(), kMaxEvents);
  EXPECT_EQ(events.front().path, "/x/1");
  EXPECT_EQ(events.back().path, P("b.txt"));
}

TEST_F(IndexTest, FingerprintsOnlyForUnchangedFilesOfOneByteTo100MiB) {
  WriteFile(P("empty.txt"), "");
  WriteFile(P("a.txt"), "alpha", Utc(2026, 1, 1));
  // A file too large for a fingerprint, without using the disk.
  {
    int fd = ::open(P("huge.bin").c_str(), O_WRONLY | O_CREAT, 0600);
    // A sparse file one byte over kMaxHashedSize, made without writing any data.
    ASSERT_EQ(::ftruncate(fd, kMaxHashedSize + 1), 0);
    ::close(fd);
  }
  ASSERT_TRUE(Scan());
  // Replaced after the scan: the fingerprint of the new content is not stored.
  WriteFile(P("a.txt"), "omega", Utc(2026, 1, 2));
  // empty.txt and huge.bin are never fingerprinted, and a.txt changed after the scan, so nothing
  // is stored.
  EXPECT_EQ(index_->HashSome(Context::Background(), 10), 0);
  EXPECT_EQ(Find(P("a.txt")).hash, "");
  auto summary = index_->Summary("");
  ASSERT_TRUE(summary);
  // Only a.txt is pending, so the empty and oversized files are not counted.
  EXPECT_EQ(summary->pending, 1);

  // A cancelled batch stores nothing.
  ASSERT_TRUE(Scan());
  Context ctx = Context::Background().WithCancel();
  ctx.Cancel();
  EXPECT_EQ(index_->HashSome(ctx, 10), 0);
}

// A scan cut short by the call's end would take every unwalked file for removed.
TEST_F(IndexTest, EndedScanKeepsTheIndexAsItWas) {
  WriteFile(P("a.txt"), "alpha");
  ASSERT_TRUE(Scan());
  WriteFile(P("b.txt"), "beta");
  Context done = Context::Background().WithCancel();
  done.Cancel();
  // An hour passes so Fresh would scan, but the cancelled context stops it before the index is
  // replaced.
  clock_->Advance(std::chrono::hours(1));
  auto fresh = index_->Fresh(done, {root_.string()}, std::chrono::minutes(1));
  ASSERT_FALSE(fresh);
  EXPECT_TRUE(fresh.error().Is(ErrCanceled));
  EXPECT_THAT(Paths(), ElementsAre(P("a.txt")));
  EXPECT_THAT(EventList(), IsEmpty());
}

TEST_F(IndexTest, SearchEndsWithTheCall) {
  orvane::testing::SparseTree(root_, 40, 100, kTextLimit);  // no name matches: all are read
  index_.reset();
  // A content budget of an hour, so only cancellation can cut the search.
  index_ = std::move(*Index::Open(tmp_.path() / "index",
                                  {.clock = clock_, .content_budget = std::chrono::hours(1)}));
  ASSERT_TRUE(Scan());
  Context ctx = Context::Background().WithCancel();
  std::atomic<bool> started = false;
  Result<SearchResult> found;
  std::jthread search([&] {
    started = true;
    found = index_->Search(ctx, {.text = "needle"});
  });
  while (!started) std::this_thread::yield();
  // Cancels once the thread has started, and the search must notice it and return ErrCanceled.
  ctx.Cancel();
  search.join();
  ASSERT_FALSE(found);
  EXPECT_TRUE(found.error().Is(ErrCanceled));
}

TEST_F(IndexTest, UnreadableFilesDoNotHoldBackTheOthers) {
  // Root can read files whatever their permission bits, so the test cannot run as root.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  for (int i = 0; i < 5; ++i) {
    WriteFile(P("locked" + std::to_string(i)), "x");
    fs::permissions(P("locked" + std::to_string(i)), fs::perms::none);
  }
  WriteFile(P("z.txt"), "z");
  fs::create_directories(P("closed"));
  WriteFile(P("closed/inner.txt"), "x");
  fs::permissions(P("closed"), fs::perms::none);
  ASSERT_TRUE(Scan());
  // The five locked files and z.txt are listed, while inner.txt is absent because the closed
  // folder cannot be read.
  EXPECT_EQ(Paths().size(), 6u);
  int stored = 0;
  // Three batches of two: the locked files fail and only z.txt is stored, so failures do not stall
  // later batches.
  for (int i = 0; i < 3; ++i) stored += index_->HashSome(Context::Background(), 2);
  EXPECT_EQ(stored, 1);
  EXPECT_NE(Find(P("z.txt")).hash, "");
}

TEST_F(IndexTest, RunScansFingerprintsAndSaves) {
  WriteFile(P("a.txt"), "alpha");
  // Short intervals let Run scan, fingerprint and save within milliseconds.
  Options options{.clock = clock_,
                  .scan_every = std::chrono::milliseconds(30),
                  .busy_wait = std::chrono::milliseconds(1),
                  .idle_wait = std::chrono::milliseconds(5)};
  index_.reset();
  auto opened = Index::Open(tmp_.path() / "index", options);
  ASSERT_TRUE(opened);
  index_ = std::move(*opened);
  std::atomic<int> calls = 0;
  Context ctx = Context::Background().WithCancel();
  std::thread run([&] {
    // The folder source is asked before each scan, and calls counts the asks.
    index_->Run(ctx, [&]() -> std::optional<std::vector<std::string>> {
      ++calls;
      return std::vector<std::string>{root_.string()};
    });
  });
  while (Find(P("a.txt")).hash.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A file added while Run is going is found by a later scan and fingerprinted.
  WriteFile(P("b.txt"), "beta");
  while (Find(P("b.txt")).hash.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ctx.Cancel();
  run.join();
  EXPECT_GE(calls.load(), 2);
  // Reopening shows that Run saved the fingerprint to the file.
  Reopen();
  EXPECT_EQ(Find(P("b.txt")).hash, HexLower(Sha256("beta")));
}

TEST_F(IndexTest, FolderSourceWithNothingOrAnEmptyList) {
  WriteFile(P("a.txt"), "alpha");
  ASSERT_TRUE(Scan());
  // Runs the background task on the manual clock until `done` holds, then ends it.
  auto run_until = [&](const FolderSource& source, const std::function<bool()>& done) {
    Context ctx = Context::Background(clock_).WithCancel();
    std::jthread run([&] { index_->Run(ctx, source); });
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ctx.Cancel();
  };
  std::atomic<bool> asked = false;
  // A source that gives nothing leaves the index as it was.
  run_until([&] { asked = true; return std::optional<std::vector<std::string>>(); },
            [&] { return asked.load(); });
  EXPECT_THAT(Paths(), ElementsAre(P("a.txt")));
  // An empty list, unlike nothing, empties the index.
  run_until([] { return std::optional<std::vector<std::string>>(std::in_place); },
            [&] { return Paths().empty(); });
}

// Scans, searches, summaries and the background task at once; ThreadSanitizer watches.
TEST_F(IndexTest, ConcurrentUse) {
  // Forty files spread over d0 to d3, with content cycling through seven values, so some
  // fingerprints repeat.
  for (int i = 0; i < 40; ++i) WriteFile(P("d" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".txt"), std::to_string(i % 7));
  Options options{.clock = clock_,
                  .scan_every = std::chrono::milliseconds(3),
                  .busy_wait = std::chrono::milliseconds(0),
                  .idle_wait = std::chrono::milliseconds(1)};
  index_.reset();
  index_ = std::move(*Index::Open(tmp_.path() / "index", options));
  Context ctx = Context::Background().WithCancel();
  std::thread run([&] {
    index_->Run(ctx, [&] { return std::optional<std::vector<std::string>>({root_.string()}); });
  });
  std::thread searcher([&] {
    for (int i = 0; i < 50; ++i) {
      EXPECT_TRUE(index_->Search(Context::Background(), {.text = "f1"}));
      EXPECT_TRUE(index_->Summary("2020-01-01"));
    }
  });
  for (int i = 0; i < 30; ++i) {
    // Of the 30 names written into d1, eight (f1, f5 up to f29) already exist, so 22 files are
    // new.
    WriteFile(P("d1/f" + std::to_string(i) + ".txt"), "changed " + std::to_string(i));
    clock_->Advance(std::chrono::minutes(2));
    // Two minutes pass against an age of one minute, so every Fresh call scans.
    EXPECT_TRUE(index_->Fresh(Context::Background(), {root_.string()}, std::chrono::minutes(1)));
    EXPECT_TRUE(index_->Save());
    EXPECT_FALSE(index_->Entries().empty());
  }
  searcher.join();
  ctx.Cancel();
  run.join();
  Reopen();
  EXPECT_EQ(Paths().size(), 62u);  // 40 and 22 new ones in d1
}

TEST(IndexDirTest, DirAndRemove) {
  orvane::testing::TempHome home;
  auto dir = Dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, home.path() / ".orvane" / "index");
  auto index = Index::Open(*dir);
  ASSERT_TRUE(index);
  // Open creates the index folder owner-only.
  EXPECT_EQ(orvane::testing::Mode(*dir), 0700);
  ASSERT_TRUE((*index)->Scan(Context::Background(), {home.path().string()}));
  EXPECT_TRUE(fs::exists(*dir / "index.gob"));
  EXPECT_TRUE(Remove());
  EXPECT_FALSE(fs::exists(*dir));
  EXPECT_TRUE(Remove());  // already gone

  orvane::testing::Spit(home.path() / "file", "x");
  // A path that runs through a regular file cannot become a folder, so Open fails.
  EXPECT_FALSE(Index::Open(home.path() / "file" / "index"));
}

}  // namespace
}  // namespace orvane::index
