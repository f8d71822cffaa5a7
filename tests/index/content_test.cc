/*
 * Tests the index's content reader: which paths Readable accepts by their extension, how
 * AppendWithoutTags turns markup tags into spaces, and what Contents returns for plain files and
 * Office archives. Plain text comes back as it is, but empty results come from invalid UTF-8, a
 * cut that would split a character, missing files, pipes and folders. Office archives give the
 * text of chosen XML members, with each tag replaced by a space. Limits on archive size, member
 * size and total reading are checked with archives built by Zip.
 */
#include "index/internal/content.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "index/fixture.h"
#include "testing/temp_dir.h"

namespace orvane::index {
namespace {

using testing::WriteFile;
using testing::Zip;

TEST(ContentTest, ReadableByExtension) {
  for (const char* yes : {"/a/b.txt", "/a/B.MD", "/a/c.json", "/a/d.htm", "/a/e.docx",
                          "/a/f.XLSX", "/a/g.pptx", "/a/h.log"}) {
    // The match ignores case, as B.MD and f.XLSX show.
    EXPECT_TRUE(Readable(yes)) << yes;
  }
  // Only the last extension counts, a folder named .txt does not make the file inside it readable,
  // and older binary formats such as pdf and doc are not read.
  for (const char* no : {"/a/b.pdf", "/a/b.doc", "/a/txt", "/a/b.txt.gz", "/a/.txt/x"}) {
    EXPECT_FALSE(Readable(no)) << no;
  }
}

TEST(ContentTest, TagsBecomeSpaces) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"<w:t>Hel</w:t><w:t>lo</w:t>", " Hel  lo "},
      {"a<>b", "a<>b"},
      {"a<<b>c", "a c"},
      {"x < y", "x < y"},
      {"<a\nb>z", " z"},
      {"1 > 0 <b>", "1 > 0  "},
  };
  // A tag runs from a < to the next >, even past another < or a newline, and becomes one space. An
  // empty <> stays as text, and so do a < or > with no partner.
  for (const auto& c : cases) {
    std::string out;
    AppendWithoutTags(c.in, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(ContentTest, PlainText) {
  orvane::testing::TempDir dir;
  auto p = [&](const char* name) { return (dir.path() / name).string(); };
  WriteFile(p("empty.txt"), "");
  // The Latin-1 byte makes the file invalid UTF-8, so no text comes back rather than a repaired
  // one.
  WriteFile(p("latin1.csv"), "caff\xe8,3\n");
  // Markup in a plain file is returned as it is; tags are removed only from office members.
  WriteFile(p("page.html"), "<p>Caffè</p>");
  // 262,143 ASCII bytes and then "è": the 262,144th byte is the first half of the letter.
  WriteFile(p("long.md"), std::string(kTextLimit - 1, 'a') + "è and more");
  // Exactly kTextLimit bytes followed by more: the text is cut at the limit. In long.md the same
  // cut would split a character, and there nothing is returned.
  WriteFile(p("exact.log"), std::string(kTextLimit, 'b') + "tail");
  EXPECT_EQ(Contents(p("empty.txt")), "");
  EXPECT_EQ(Contents(p("latin1.csv")), "");
  EXPECT_EQ(Contents(p("page.html")), "<p>Caffè</p>");
  EXPECT_EQ(Contents(p("long.md")), "");
  EXPECT_EQ(Contents(p("exact.log")), std::string(kTextLimit, 'b'));
  EXPECT_EQ(Contents(p("missing.txt")), "");
  // Opening a named pipe normally blocks until a writer opens the other end.
  ASSERT_EQ(::mkfifo(p("pipe.txt").c_str(), 0600), 0);
  EXPECT_EQ(Contents(p("pipe.txt")), "");  // does not wait for a writer
  std::filesystem::create_directory(p("folder.txt"));
  EXPECT_EQ(Contents(p("folder.txt")), "");
}

TEST(ContentTest, OfficeDocuments) {
  orvane::testing::TempDir dir;
  auto p = [&](const char* name) { return (dir.path() / name).string(); };
  WriteFile(p("a.docx"),
            Zip({{"word/styles.xml", "<s>style</s>"},
                 {"word/document.xml", "<w:p><w:r><w:t>Quar</w:t></w:r><w:r><w:t>terly</w:t>"
                                       "</w:r> report &amp; plan</w:p>"}}));
  // Only word/document.xml is read, styles.xml is skipped, every tag becomes a space and &amp; is
  // left undecoded.
  EXPECT_EQ(Contents(p("a.docx")), "   Quar    terly   report &amp; plan  ");

  WriteFile(p("b.pptx"), Zip({{"ppt/slides/slide2.xml", "<a>two</a>"},
                             {"ppt/slides/slide10.xml", "<a>ten</a>"},
                             {"ppt/slides/_rels/slide1.xml.rels", "<r>rel</r>"},
                             {"ppt/slides/slide3.txt", "three"}}));
  // Only slide XML members count, so the rels file and slide3.txt add nothing, and slide10's text
  // comes before slide2's, the reverse of the order they were added.
  EXPECT_EQ(Contents(p("b.pptx")), " ten   two  ");

  WriteFile(p("c.xlsx"), Zip({{"xl/worksheets/sheet1.xml", "<c>42</c>"},
                             {"xl/sharedStrings.xml", "<si>Budget</si>"},
                             {"xl/styles.xml", "<x>no</x>"}}));
  // The shared strings come out before the sheet's cell, and styles.xml is skipped.
  EXPECT_EQ(Contents(p("c.xlsx")), " Budget   42  ");

  WriteFile(p("fake.docx"), "this is not an archive");
  EXPECT_EQ(Contents(p("fake.docx")), "");
  // The first 30 bytes of a valid archive: the reader gives up quietly with empty text.
  WriteFile(p("truncated.docx"), Zip({{"word/document.xml", "<t>x</t>"}}).substr(0, 30));
  EXPECT_EQ(Contents(p("truncated.docx")), "");
}

TEST(ContentTest, OfficeLimits) {
  orvane::testing::TempDir dir;
  auto p = [&](const char* name) { return (dir.path() / name).string(); };
  // Over 50 MiB on disk: no text at all, even though the archive is sound.
  std::string big(60 << 20, 'x');
  // store keeps the 60 MiB member uncompressed, so the file on disk really is over the limit.
  WriteFile(p("big.pptx"), Zip({{"ppt/slides/slide1.xml", "<a>hello</a>"}, {"media", big}}, true));
  EXPECT_EQ(Contents(p("big.pptx")), "");

  // A member that inflates to 16 MiB: only its first 1 MiB is read, and the text is cut.
  std::string bomb(16 << 20, 'z');
  WriteFile(p("bomb.docx"), Zip({{"word/document.xml", bomb}}));
  // Freed before reading, so the test does not hold a second 16 MiB copy while Contents runs.
  bomb.clear();
  bomb.shrink_to_fit();
  std::string text = Contents(p("bomb.docx"));
  EXPECT_EQ(text, std::string(kTextLimit, 'z'));

  // Many members that are one long tag each: reading stops at the archive's budget.
  std::string tag = "<" + std::string(kMemberLimit - 2, 'a') + ">";
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 100; ++i) {
    members.push_back({"ppt/slides/slide" + std::to_string(i) + ".xml", tag});
  }
  WriteFile(p("tags.pptx"), Zip(members));
  // Each member that is read adds two spaces, so the number of spaces shows how many members fit
  // in kArchiveReadLimit. A budget worth ten members, for example, gives 20 spaces.
  EXPECT_EQ(Contents(p("tags.pptx")), std::string(2 * (kArchiveReadLimit / kMemberLimit), ' '));
}

}  // namespace
}  // namespace orvane::index
