/*
 * Exercises the index's query layer, from pure helpers up to full searches over real files in a
 * temporary folder. The helpers cover name folding and stemming, date parsing, type matching and
 * JSON encoding of results and summaries. SearchTest writes files with set modification times and
 * then calls Open, which scans them; search only sees what the last scan recorded, so files must
 * exist before Open or a rescan. Files that share a folder and a stem are grouped under the newest
 * one. Most ordering expectations below follow from the modification times given to WriteFile.
 */
#include "index/query.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "index/fixture.h"
#include "index/index.h"
#include "index/internal/fold.h"
#include "testing/temp_dir.h"

namespace orvane::index {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Utc;
using testing::WriteFile;
using testing::Zip;

// Folding lowercases, strips accents and expands ß to two letters. Underscores, hyphens and dots
// become single spaces. An invalid byte is not dropped but replaced by a fixed three-byte
// sequence, so folded text stays valid.
TEST(FoldTest, FoldsAndStems) {
  EXPECT_EQ(Fold("Caffè_menu.pdf"), "caffe menu pdf");
  EXPECT_EQ(Fold("STRAßE-Ärger"), "strasse arger");
  EXPECT_EQ(Fold("ÀÉÎÕÜ Çà Ñ"), "aeiou ca n");
  EXPECT_EQ(Fold("bad\xff"), "bad\xef\xbf\xbd");
  // Stem drops the extension and trailing version-like words such as final, v2, copy and rev
  // markers. These cases show a two-digit trailing number being dropped while three- and
  // four-digit numbers are kept. A name made only of such a word, like v2, keeps it, and a
  // dot-file yields an empty stem.
  struct Case {
    const char* path;
    const char* stem;
  } cases[] = {
      {"/d/Budget_final.xlsx", "budget"},
      {"/d/budget v2.xlsx", "budget"},
      {"/d/Budget (copy).xlsx", "budget"},
      {"/d/Budget 2023.xlsx", "budget 2023"},
      {"/d/Invoice 12.pdf", "invoice"},
      {"/d/report.docx", "report"},
      {"/d/v2.docx", "v2"},
      {"/d/Final Draft.docx", "final draft"},
      {"/d/Relazione definitiva – bozza rev2.docx", "relazione"},
      {"/d/Caffè_menu.pdf", "caffe menu"},
      {"/d/ÉTÉ.rev3.txt", "ete"},
      {"/d/日本語 ファイル.txt", "日本語 ファイル"},
      {"/d/.env", ""},
      {"/d/noext", "noext"},
      {"/d/notes 123.txt", "notes 123"},
  };
  // Streaming the path makes a failing case name itself among the fifteen.
  for (const auto& c : cases) EXPECT_EQ(Stem(c.path), c.stem) << c.path;
  // Ext lowercases the last extension. A dot in a folder name does not count, and a dot-file's
  // whole name is its extension, which matches the empty stem above.
  EXPECT_EQ(Ext("/a/B.HEIC"), "heic");
  EXPECT_EQ(Ext("/a.b/c"), "");
  EXPECT_EQ(Ext("/a/.env"), "env");
}

// ParseDay returns two levels: an error for malformed text, then an optional that is empty for
// empty text. With end set, a bare day becomes the next midnight so it can act as an exclusive
// upper bound. A full timestamp is only converted to UTC: 10:00 at +02:00 gives 08:00 UTC, with no
// day added.
TEST(QueryTest, Dates) {
  struct Case {
    const char* text;
    bool end;
    Nanos want;
  } cases[] = {
      {"2024-05-01", false, Utc(2024, 5, 1)},
      {"2024-05-31", true, Utc(2024, 6, 1)},
      {"2024-02-29", false, Utc(2024, 2, 29)},
      {"2024-05-31T10:00:00+02:00", true, Utc(2024, 5, 31, 8)},
      {"2024-05-31T10:00:00.5Z", false, Utc(2024, 5, 31, 10) + std::chrono::milliseconds(500)},
  };
  for (const auto& c : cases) {
    auto d = ParseDay(c.text, c.end);
    // Both levels must hold: no error, and a value present.
    ASSERT_TRUE(d && *d) << c.text;
    EXPECT_EQ(**d, c.want) << c.text;
  }
  // Empty text means no bound, not an error.
  auto none = ParseDay("", true);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Rejected are other field orders, unpadded fields, a leap day in a non-leap year, month 13,
  // words, a trailing space and a leading sign. All give the same error kind and user-facing
  // message.
  for (const char* bad : {"31/05/2024", "2024-5-31", "2023-02-29", "2024-13-01", "yesterday",
                          "2024-05-31 ", "+2024-05-31"}) {
    auto d = ParseDay(bad, false);
    ASSERT_FALSE(d) << bad;
    EXPECT_TRUE(d.error().Is(ErrDate));
    EXPECT_EQ(d.error().text(), "dates are YYYY-MM-DD");
  }
}

// An empty type matches every extension, including none. Category names ignore case, surrounding
// spaces and a trailing plural s. A plain or dotted extension matches only itself, so xls never
// matches xlsx.
TEST(QueryTest, Types) {
  struct Case {
    const char* type;
    std::vector<const char*> yes, no;
  } cases[] = {
      {"", {"pdf", "", "xyz"}, {}},
      {"images", {"png", "heic", "svg"}, {"pdf"}},
      {" Image ", {"jpg"}, {"mp4"}},
      {"pdf", {"pdf"}, {"docx"}},
      {"PDFs", {"pdf"}, {"doc"}},
      {"documents", {"pdf", "docx", "md"}, {"xlsx"}},
      {".numbers", {"numbers"}, {"xlsx", "csv"}},
      {"xls", {"xls"}, {"xlsx"}},
      {".DOCX", {"docx"}, {"doc"}},
  };
  for (const auto& c : cases) {
    TypeMatcher m(c.type);
    for (const char* e : c.yes) EXPECT_TRUE(m.Matches(e)) << c.type << " " << e;
    for (const char* e : c.no) EXPECT_FALSE(m.Matches(e)) << c.type << " " << e;
  }
  // KindOf names the category an extension belongs to, and unknown extensions fall into other.
  EXPECT_EQ(KindOf("pdf"), "document");
  EXPECT_EQ(KindOf("command"), "program");
  EXPECT_EQ(KindOf("xyz"), "other");
}

// The encoder writes keys in a fixed order and leaves out empty optional fields: an empty created,
// no older versions and a zero contentNotChecked all disappear.
TEST(QueryTest, JsonRecords) {
  SearchResult r;
  EXPECT_EQ(EncodeJson(ToJson(r)), R"({"files":[],"total":0})");
  r.files.push_back({"/a/x.pdf", 3, "2024-05-01T00:00:00Z", "", {}});
  r.files.push_back({"/a/y.pdf", 4, "2024-05-02T00:00:00Z", "2024-01-01T00:00:00Z",
                     {{"/a/y v2.pdf", "2024-04-01T00:00:00Z"}}});
  r.total = 7;
  r.content_not_checked = 2;
  EXPECT_EQ(EncodeJson(ToJson(r)),
            R"({"files":[{"path":"/a/x.pdf","size":3,"modified":"2024-05-01T00:00:00Z"},)"
            R"({"path":"/a/y.pdf","size":4,"modified":"2024-05-02T00:00:00Z",)"
            R"("created":"2024-01-01T00:00:00Z","olderVersions":[{"path":"/a/y v2.pdf",)"
            R"("modified":"2024-04-01T00:00:00Z"}]}],"total":7,"contentNotChecked":2})");
  // An empty summary prints null for byType and folders and omits duplicates, since and
  // fingerprintsPending entirely.
  Summary s;
  EXPECT_EQ(EncodeJson(ToJson(s)),
            R"({"files":0,"size":0,"byType":null,"folders":null,"updated":""})");
  // A set but empty Changes still prints its counts and an empty recent list; removedFiles appears
  // only once gone has an entry.
  s.since = Changes{};
  s.since->gone.push_back({"/a/z", "2024-05-01T12:00:00+02:00"});
  s.duplicates.push_back({5, {"/a", "/b"}});
  s.by_type.push_back({"document", 2, 9});
  s.pending = 1;
  s.folders = {"/a"};
  s.updated = "2024-05-02T00:00:00+02:00";
  EXPECT_EQ(EncodeJson(ToJson(s)),
            R"({"files":0,"size":0,"byType":[{"type":"document","count":2,"size":9}],)"
            R"("since":{"new":0,"changed":0,"removed":0,"recent":[],"removedFiles":[{"path":"/a/z",)"
            R"("modified":"2024-05-01T12:00:00+02:00"}]},"duplicates":[{"size":5,"paths":["/a","/b"]}],)"
            R"("fingerprintsPending":1,"folders":["/a"],"updated":"2024-05-02T00:00:00+02:00"})");
  // Stamp applies the offset in seconds, so 7200 gives +02:00 and 10:00 UTC prints as 12:00. It
  // truncates the fraction: 999 ms is dropped, not rounded up. A default ZonedTime gives an empty
  // string.
  EXPECT_EQ(Stamp(ZonedTime{Utc(2024, 5, 1, 10) + std::chrono::milliseconds(999), 7200}),
            "2024-05-01T12:00:00+02:00");
  EXPECT_EQ(Stamp(ZonedTime{}), "");

  // changedSince maps to since and a null changedBefore is accepted. A query that is not a string
  // makes the whole parse fail.
  auto q = QueryFromJson(Json::parse(
      R"({"query":"a b","type":"pdf","changedSince":"2024-01-01","changedBefore":null})"));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->text, "a b");
  EXPECT_EQ(q->type, "pdf");
  EXPECT_EQ(q->since, "2024-01-01");
  EXPECT_FALSE(QueryFromJson(Json::parse(R"({"query":5})")));
}

// root_ is canonicalised so expected paths built by P compare equal to the paths the index
// reports.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(tmp_.path()) / "files";
    fs::create_directories(root_);
  }
  // Each call opens the index stored in the same temporary folder with the given options and scans
  // root_ again.
  void Open(Options options = {}) {
    index_ = std::move(*Index::Open(tmp_.path() / "index", options));
    ASSERT_TRUE(index_->Scan(Context::Background(), {root_.string()}));
  }
  std::string P(const std::string& rel) const { return (root_ / rel).string(); }
  // A failed search is reported as a test failure, but an empty result is returned so the test
  // keeps running.
  SearchResult Search(Query q) {
    auto r = index_->Search(Context::Background(), q);
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : SearchResult{};
  }
  static std::vector<std::string> PathsOf(const SearchResult& r) {
    std::vector<std::string> paths;
    for (const File& f : r.files) paths.push_back(f.path);
    return paths;
  }

  orvane::testing::TempDir tmp_;
  fs::path root_;
  std::unique_ptr<Index> index_;
};

// Grouping needs both the same stem and the same folder. final, v2 and copy fold into one entry
// under the newest, while other/budget.xlsx stays separate, as do the 2023 and 2024 files whose
// stems differ. total counts entries (4), not the six files.
TEST_F(SearchTest, VersionsFoldUnderTheNewest) {
  WriteFile(P("sheets/Budget_final.xlsx"), "1", Utc(2024, 5, 10));
  WriteFile(P("sheets/budget v2.xlsx"), "1", Utc(2024, 5, 9));
  WriteFile(P("sheets/Budget (copy).xlsx"), "1", Utc(2024, 5, 8));
  WriteFile(P("sheets/Budget 2023.xlsx"), "1", Utc(2024, 5, 7));
  WriteFile(P("sheets/Budget 2024.xlsx"), "1", Utc(2024, 5, 6));
  WriteFile(P("other/budget.xlsx"), "1", Utc(2024, 5, 5));
  WriteFile(P("bills/Invoice 12.pdf"), "1", Utc(2024, 4, 2));
  WriteFile(P("bills/Invoice 13.pdf"), "1", Utc(2024, 4, 3));
  WriteFile(P("bills/report.docx"), "1", Utc(2024, 4, 5));
  WriteFile(P("bills/report.pdf"), "1", Utc(2024, 4, 4));
  Open();

  SearchResult r = Search({.text = "Budget"});
  EXPECT_EQ(r.total, 4);
  ASSERT_THAT(PathsOf(r), ElementsAre(P("sheets/Budget_final.xlsx"), P("sheets/Budget 2023.xlsx"),
                                      P("sheets/Budget 2024.xlsx"), P("other/budget.xlsx")));
  EXPECT_EQ(r.files[0].older,
            (std::vector<Version>{{P("sheets/budget v2.xlsx"), "2024-05-09T00:00:00Z"},
                                  {P("sheets/Budget (copy).xlsx"), "2024-05-08T00:00:00Z"}}));
  EXPECT_EQ(r.files[0].modified, "2024-05-10T00:00:00Z");
  EXPECT_EQ(r.files[0].size, 1);

  // report.docx and report.pdf share a stem despite different extensions, so the pdf is listed as
  // older. The before day is inclusive because it becomes the next midnight. Entries are ordered
  // newest first.
  r = Search({.text = "", .type = "documents", .since = "2024-04-01", .before = "2024-04-30"});
  ASSERT_THAT(PathsOf(r), ElementsAre(P("bills/report.docx"), P("bills/Invoice 13.pdf")));
  EXPECT_EQ(r.total, 2);
  ASSERT_EQ(r.files[0].older.size(), 1u);
  EXPECT_EQ(r.files[0].older[0].path, P("bills/report.pdf"));
  ASSERT_EQ(r.files[1].older.size(), 1u);
  EXPECT_EQ(r.files[1].older[0].path, P("bills/Invoice 12.pdf"));

  // With a pdf filter the docx no longer takes part, so report.pdf heads its own entry. Filtering
  // therefore happens before grouping, while Invoice 12 still folds under Invoice 13.
  EXPECT_THAT(PathsOf(Search({.type = "pdf"})),
              ElementsAre(P("bills/report.pdf"), P("bills/Invoice 13.pdf")));
}

// Modification times sit just inside and just outside the one-month window to pin down the bounds.
TEST_F(SearchTest, WordsDatesAndTypes) {
  WriteFile(P("Caffè_menu.pdf"), "x", Utc(2024, 5, 31, 23, 59));
  WriteFile(P("june.png"), "x", Utc(2024, 6, 1));
  WriteFile(P("may.HEIC"), "x", Utc(2024, 5, 1));
  WriteFile(P("april.png"), "x", Utc(2024, 4, 30, 23, 59));
  WriteFile(P("sheet.numbers"), "x", Utc(2024, 5, 2));
  Open();
  // Every word of the query must match the folded name, so an accented query matches and one
  // missing word (tea) matches nothing.
  EXPECT_THAT(PathsOf(Search({.text = "caffe"})), ElementsAre(P("Caffè_menu.pdf")));
  EXPECT_THAT(PathsOf(Search({.text = "CAFFÈ menu"})), ElementsAre(P("Caffè_menu.pdf")));
  EXPECT_THAT(PathsOf(Search({.text = "caffe tea"})), IsEmpty());
  // 23:59 on the last day is included, while midnight of the next day and 23:59 of the day before
  // the first are not.
  EXPECT_THAT(PathsOf(Search({.since = "2024-05-01", .before = "2024-05-31"})),
              ElementsAre(P("Caffè_menu.pdf"), P("sheet.numbers"), P("may.HEIC")));
  EXPECT_THAT(PathsOf(Search({.type = "images"})),
              ElementsAre(P("june.png"), P("may.HEIC"), P("april.png")));
  EXPECT_THAT(PathsOf(Search({.type = ".numbers"})), ElementsAre(P("sheet.numbers")));
  // Search passes the date error through unchanged.
  auto bad = index_->Search(Context::Background(), {.since = "31/05/2024"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "dates are YYYY-MM-DD");
}

// Sixty files, one hour apart, in separate folders so none of them group.
TEST_F(SearchTest, FiftyOfSixty) {
  for (int i = 0; i < 60; ++i) {
    WriteFile(P("f" + std::to_string(i) + "/plan.pdf"), "x", Utc(2024, 1, 1) + std::chrono::hours(i));
  }
  Open();
  // Results are capped at 50 while total still counts all 60, and the newest, f59, comes first.
  SearchResult r = Search({.text = "plan"});
  EXPECT_EQ(r.files.size(), 50u);
  EXPECT_EQ(r.total, 60);
  EXPECT_EQ(r.files[0].path, P("f59/plan.pdf"));
}

// Files that match only by their contents: a text file, and a pptx whose slide XML sits inside a
// zip.
TEST_F(SearchTest, WordsInContents) {
  WriteFile(P("notes.txt"), "The QUARTERLY figures", Utc(2024, 1, 3));
  WriteFile(P("deck.pptx"), Zip({{"ppt/slides/slide1.xml", "<a:t>Quarterly</a:t> <a:t>review</a:t>"}}),
            Utc(2024, 1, 2));
  WriteFile(P("quarterly.pdf"), "x", Utc(2024, 1, 1));
  WriteFile(P("other.pdf"), "quarterly", Utc(2024, 1, 4));  // not a readable type
  WriteFile(P("latin.csv"), "quarterly caff\xe8", Utc(2024, 1, 5));
  Open();
  SearchResult r = Search({.text = "quarterly"});
  // quarterly.pdf matches by name alone.
  EXPECT_THAT(PathsOf(r), ElementsAre(P("notes.txt"), P("deck.pptx"), P("quarterly.pdf")));
  EXPECT_EQ(r.content_not_checked, 0);
  // Both words must occur in one file, here across two separate slide text runs.
  EXPECT_THAT(PathsOf(Search({.text = "quarterly review"})), ElementsAre(P("deck.pptx")));

  // Without time for contents, the files that would need reading are counted instead.
  Open({.content_budget = std::chrono::milliseconds(-1)});
  r = Search({.text = "quarterly"});
  // A negative budget leaves no time to read anything: only the name match remains. The three
  // readable-type files that would need reading are counted in content_not_checked.
  EXPECT_THAT(PathsOf(r), ElementsAre(P("quarterly.pdf")));
  EXPECT_EQ(r.content_not_checked, 3);
}

// On an empty index the summary still carries a since block with zero counts. Only the first 97
// characters are compared, because folders and updated depend on the run.
TEST_F(SearchTest, Summary) {
  Open();
  auto empty = index_->Summary("2020-01-01");
  ASSERT_TRUE(empty);
  EXPECT_EQ(EncodeJson(ToJson(*empty)).substr(0, 97),
            R"({"files":0,"size":0,"byType":null,"since":{"new":0,"changed":0,"removed":0,"recent":[]},"folders")");

  // Two pairs of equal contents make duplicates. gone.pdf is deleted after hashing, and empty.md
  // is older than the cutoff.
  WriteFile(P("a/one.txt"), "dup", Utc(2024, 1, 1));
  WriteFile(P("b/two.txt"), "dup", Utc(2024, 1, 2));
  WriteFile(P("a/x.bin"), "xyzxyz", Utc(2024, 2, 1));
  WriteFile(P("b/x.bin"), "xyzxyz", Utc(2024, 2, 2));
  WriteFile(P("c/x.bin"), "xyzxyz", Utc(2024, 2, 3));
  WriteFile(P("photo.jpg"), "unique", Utc(2025, 1, 1));
  WriteFile(P("gone.pdf"), "bye", Utc(2023, 1, 1));
  WriteFile(P("empty.md"), "", Utc(2019, 1, 1));
  ASSERT_TRUE(index_->Scan(Context::Background(), {root_.string()}));
  // Fingerprints are computed before the removal and rescan, so duplicates and pending rely on
  // them being kept.
  EXPECT_EQ(index_->HashSome(Context::Background(), 100), 7);
  fs::remove(P("gone.pdf"));
  ASSERT_TRUE(index_->Scan(Context::Background(), {root_.string()}));

  auto s = index_->Summary("2024-01-02");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->files, 7);
  // 3+3 from the text pair, 18 from three 6-byte bins and 6 from the photo give 30. The removed
  // file is no longer counted and empty.md adds 0.
  EXPECT_EQ(s->size, 3 + 3 + 18 + 6);
  ASSERT_EQ(s->by_type.size(), 3u);
  // Ties on count are broken by type name.
  EXPECT_EQ(s->by_type[0].type, "document");  // equal counts in name order
  EXPECT_EQ(s->by_type[0].count, 3);
  EXPECT_EQ(s->by_type[1].type, "other");
  EXPECT_EQ(s->by_type[1].count, 3);
  EXPECT_EQ(s->by_type[2].type, "image");
  // The larger duplicate group (6 bytes) comes first, and paths within a group are in path order.
  ASSERT_EQ(s->duplicates.size(), 2u);
  EXPECT_EQ(s->duplicates[0].size, 6);
  EXPECT_THAT(s->duplicates[0].paths, ElementsAre(P("a/x.bin"), P("b/x.bin"), P("c/x.bin")));
  EXPECT_THAT(s->duplicates[1].paths, ElementsAre(P("a/one.txt"), P("b/two.txt")));
  EXPECT_EQ(s->pending, 0);
  EXPECT_THAT(s->folders, ElementsAre(root_.string()));
  EXPECT_FALSE(s->updated.empty());
  ASSERT_TRUE(s->since);
  // Five files are modified on or after the cutoff day: two.txt, the three bins and the photo;
  // one.txt, a day earlier, is not. recent runs newest first.
  EXPECT_EQ(s->since->added + s->since->changed, 5);
  ASSERT_EQ(s->since->recent.size(), 5u);
  EXPECT_EQ(s->since->recent[0].path, P("photo.jpg"));
  EXPECT_EQ(s->since->recent[4].path, P("b/two.txt"));
  EXPECT_EQ(s->since->removed, 1);
  ASSERT_EQ(s->since->gone.size(), 1u);
  EXPECT_EQ(s->since->gone[0].path, P("gone.pdf"));
  // A malformed since date makes Summary fail.
  EXPECT_FALSE(index_->Summary("May 1"));
}

}  // namespace
}  // namespace orvane::index
