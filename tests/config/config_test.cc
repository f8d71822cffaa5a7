/*
 * Exercises the config store end to end inside a temporary home. Save writes an exact, indented
 * JSON file with owner-only permissions under the user's application-support folder. Load tells an
 * absent file (not paired) apart from a damaged one. SetLevel, AddFolder and RemoveFolder each
 * read, adjust and save the file. Each test starts from the fixture's empty home, so a test that
 * needs a paired computer first saves the Paired value. The last test drives a Loader, which
 * decodes only changed files, through every kind of change to show that none is missed.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/manual_clock.h"
#include "testing/temp_dir.h"

namespace orvane::config {
namespace {

using testing::Mode;
using testing::Slurp;
using testing::Spit;

// A fully filled config that the tests treat as a paired computer; its one folder and level 1 are
// the values that the format, level and folder tests compare against.
Config Paired() {
  Config c;
  c.server = "https://app.orvane.com";
  c.device_id = "dev-1";
  c.relay_url = "wss://relay.orvane.com";
  c.approver = {.credential_id = "cred",
                .key = {.kty = "EC", .crv = "P-256", .x = "xx", .y = "yy"},
                .rp_id = "orvane.com",
                .origin = "https://app.orvane.com"};
  c.level = 1;
  c.folders = std::vector<std::string>{"/Users/ana/Orvane"};
  return c;
}

class ConfigTest : public ::testing::Test {
 protected:
  // The support folder lies under the temporary home, so Save has to create Library and the
  // folders below it; FileFormatIsExact checks that these new folders are private.
  fs::path Support() const {
    return home_.path() / "Library" / "Application Support" / "Orvane Link";
  }
  fs::path File() const { return Support() / "config.json"; }
  // Every path the tests check is built from this home, so Save, Load and Remove are seen working
  // only inside this temporary tree.
  testing::TempHome home_;
};

TEST_F(ConfigTest, RemoveLeavesTheComputerUnpaired) {
  ASSERT_TRUE(Save(Paired()));
  ASSERT_TRUE(Remove());
  EXPECT_FALSE(fs::exists(File()));
  // Load returns a result holding an optional config: success with an empty optional is how an
  // absent file, and so an unpaired computer, reads.
  auto loaded = Load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  EXPECT_TRUE(Remove());  // nothing to remove is no error
  // A folder with contents at the file's path cannot be removed as a file, so Remove reports
  // failure instead of treating the path as absent.
  fs::create_directories(File() / "x");
  EXPECT_FALSE(Remove());
}

TEST_F(ConfigTest, FileFormatIsExact) {
  ASSERT_TRUE(Save(Paired()));
  // The expected text fixes key order and two-space indentation, and it has no newline after the
  // closing brace.
  EXPECT_EQ(Slurp(File()), R"({
  "server": "https://app.orvane.com",
  "deviceId": "dev-1",
  "relayUrl": "wss://relay.orvane.com",
  "approver": {
    "credentialId": "cred",
    "key": {
      "kty": "EC",
      "crv": "P-256",
      "x": "xx",
      "y": "yy"
    },
    "rpId": "orvane.com",
    "origin": "https://app.orvane.com"
  },
  "level": 1,
  "folders": [
    "/Users/ana/Orvane"
  ]
})");
  // Mode gives only permission bits: the file is readable by its owner alone, and Library and the
  // support folder that Save made are owner-only too.
  EXPECT_EQ(Mode(File()), 0600u);
  EXPECT_EQ(Mode(Support()), 0700u);
  EXPECT_EQ(Mode(home_.path() / "Library"), 0700u);
}

TEST_F(ConfigTest, FoldersNullVersusEmptyAndApproversOmitted) {
  Config c = Paired();
  // An unset folder list encodes as null and an empty one as [], so the two states stay distinct
  // through a round trip.
  c.folders.reset();
  EXPECT_NE(Encode(c).find("\"folders\": null"), std::string::npos);
  // An empty approvers list is left out of the file entirely rather than written as [].
  EXPECT_EQ(Encode(c).find("approvers"), std::string::npos);
  c.folders.emplace();
  EXPECT_TRUE(Encode(c).ends_with("\"folders\": []\n}"));
  c.approvers.push_back(c.approver);
  // Objects inside the top-level array sit at four spaces and their fields at six.
  EXPECT_NE(Encode(c).find("\"approvers\": [\n    {\n      \"credentialId\""), std::string::npos);
  auto back = Decode(Encode(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  // Trusted counts the single approver and the listed ones together, so a listed copy of the same
  // approver still gives two entries.
  EXPECT_EQ(back->Trusted().size(), 2u);
}

TEST_F(ConfigTest, NoFileMeansNotPaired) {
  auto loaded = Load();
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(*loaded);
  // Each changer reports the same not-paired error, and none of them creates the file, as the
  // check after the loop confirms.
  for (Status s : {SetLevel(2), AddFolder("/tmp"), RemoveFolder("/tmp")}) {
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrNotPaired));
    EXPECT_EQ(s.error().text(), "this computer is not paired");
  }
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ConfigTest, OutOfRangeLevelReadsAsOneButFileKeepsIt) {
  ASSERT_TRUE(Save(Paired()));
  // Levels outside 1 to 3 decode as 1, including a negative and one too large for a signed 64-bit
  // integer, while Load leaves the file's own text as it was; a number beyond 64 bits instead
  // counts as damage in the next test.
  for (const char* level : {"0", "7", "-3", "18446744073709551615"}) {
    std::string text = Encode(Paired());
    // The 10 replaced characters are exactly "level": 1 (7 for the quoted key, then the colon, the
    // space and the digit), so only the number changes.
    text.replace(text.find("\"level\": 1"), 10, std::string("\"level\": ") + level);
    Spit(File(), text);
    auto loaded = Load();
    ASSERT_TRUE(loaded && *loaded) << level;
    EXPECT_EQ((*loaded)->level, 1) << level;
    EXPECT_EQ(Slurp(File()), text);
  }
}

TEST_F(ConfigTest, DamagedOrForeignFilesFailToLoad) {
  ASSERT_TRUE(Save(Paired()));
  // Each text is empty, malformed, not an object, has a field of the wrong JSON type, carries
  // trailing text, or holds a number no integer or double can hold; every one must fail as
  // damaged.
  for (const char* text : {"", "{", "null", "[]", "\"x\"", R"({"level":"2"})",
                           R"({"level":2.5})", R"({"folders":"/x"})", R"({"approver":{"key":3}})",
                           R"({"server":1})", "{} trailing", R"({"level":99999999999999999999})",
                           R"({"x":1e999})"}) {
    Spit(File(), text);
    auto loaded = Load();
    ASSERT_FALSE(loaded) << text;
    EXPECT_TRUE(loaded.error().text().starts_with("config.json is damaged")) << loaded.error().text();
    // Changes report not paired instead of the decoding error.
    EXPECT_TRUE(SetLevel(2).error().Is(ErrNotPaired));
  }
  // Unknown fields, however deeply nested, are ignored, and missing fields take defaults: folders
  // stays unset rather than empty.
  Spit(File(), R"({"deviceId":"d","unknown":{"deep":[1]},"level":3})");
  auto loaded = Load();
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ((*loaded)->device_id, "d");
  EXPECT_EQ((*loaded)->level, 3);
  EXPECT_FALSE((*loaded)->folders);
}

TEST_F(ConfigTest, SetLevelChecksRangeFirst) {
  // The range check runs before the paired check, so even with no file an out-of-range level gets
  // the range message, not "not paired".
  EXPECT_EQ(SetLevel(4).error().text(), "the level is 1 (Files), 2 (Apps) or 3 (Full control)");
  ASSERT_TRUE(Save(Paired()));
  EXPECT_EQ(SetLevel(0).error().text(), "the level is 1 (Files), 2 (Apps) or 3 (Full control)");
  ASSERT_TRUE(SetLevel(3));
  EXPECT_EQ((*Load())->level, 3);
}

TEST_F(ConfigTest, AddFolder) {
  ASSERT_TRUE(Save(Paired()));
  fs::path work = home_.path() / "work";
  fs::create_directories(work / "sub");
  Spit(home_.path() / "file.txt", "x");

  // The root counts as a whole drive and is refused, even when written as /.. .
  EXPECT_EQ(AddFolder("/").error().text(), "a whole drive cannot be allowed; choose a folder");
  EXPECT_EQ(AddFolder("/..").error().text(), "a whole drive cannot be allowed; choose a folder");
  EXPECT_EQ(AddFolder((home_.path() / "file.txt").string()).error().text(),
            (home_.path() / "file.txt").string() + " is not a folder");
  // The path is cleaned lexically before the check: nope does not exist, yet nope/.. collapses
  // away, so the error names home/missing.
  EXPECT_EQ(AddFolder((home_.path() / "nope" / "..").string() + "/missing").error().text(),
            (home_.path() / "missing").string() + " is not a folder");

  // Relative paths are stored absolute and clean; a second add does not rewrite the file.
  fs::path old = fs::current_path();
  fs::current_path(work);
  ASSERT_TRUE(AddFolder("./sub/../sub/"));
  fs::current_path(old);
  std::string before = Slurp(File());
  // The write time is set an hour back, so any rewrite, even within the same second, would show up
  // as a changed stamp.
  fs::last_write_time(File(), fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto stamp = fs::last_write_time(File());
  // The clean absolute form of a folder already stored is a duplicate, so the file is neither
  // changed nor rewritten.
  ASSERT_TRUE(AddFolder((work / "sub").string()));
  EXPECT_EQ(fs::last_write_time(File()), stamp);
  EXPECT_EQ((*Load())->folders,
            (std::vector<std::string>{"/Users/ana/Orvane", (work / "sub").string()}));
  EXPECT_EQ(Slurp(File()), before);
}

TEST_F(ConfigTest, RemoveFolderAlwaysSavesAndLeavesAnEmptyList) {
  Config c = Paired();
  // With folders unset, removing a folder that is absent still saves, and null becomes an empty
  // list.
  c.folders.reset();
  ASSERT_TRUE(Save(c));
  ASSERT_TRUE(RemoveFolder("/Users/ana/Orvane"));
  EXPECT_TRUE(Slurp(File()).ends_with("\"folders\": []\n}"));
  ASSERT_TRUE(Save(Paired()));
  // A trailing slash still matches the stored folder, so the list ends up empty.
  ASSERT_TRUE(RemoveFolder("/Users/ana/Orvane/"));
  EXPECT_EQ((*Load())->folders, std::vector<std::string>{});
}

TEST_F(ConfigTest, SupportFolderThatCannotBeMadeFailsSave) {
  // A plain file named Library blocks the support folder from being made, so Save fails and the
  // computer stays unpaired.
  Spit(home_.path() / "Library", "a file where the folder should be");
  EXPECT_FALSE(Save(Paired()));
  EXPECT_TRUE(AddFolder("/tmp").error().Is(ErrNotPaired));
}

// The gate's loader decodes only changed files, so every way the file can change must show:
// with a clock long past the file's times (copies kept) and with the real one (a file that
// just changed is always read, so even a quick edit of the same length in place is seen).
TEST_F(ConfigTest, LoaderSeesEveryChange) {
  for (bool settled : {true, false}) {
    SCOPED_TRACE(settled ? "settled" : "just changed");
    // The manual clock runs an hour ahead, so every file time looks old and the loader may reuse
    // what it decoded; with the system clock each save looks fresh.
    Loader loader(settled ? testing::ManualClock::Make(std::chrono::system_clock::now() +
                                                       std::chrono::hours(1))
                          : SystemClock());
    // Maps the outcomes to numbers: -1 for a load error, 0 for not paired, otherwise the level.
    auto level = [&]() -> int {
      auto loaded = loader.Load();
      if (!loaded) return -1;
      return loaded->has_value() ? (*loaded)->level : 0;
    };
    ASSERT_TRUE(Remove());
    EXPECT_EQ(level(), 0);  // not paired
    Config c = Paired();
    ASSERT_TRUE(Save(c));
    EXPECT_EQ(level(), 1);
    // A second load with no change must give the same answer, whether or not it comes from a kept
    // copy.
    EXPECT_EQ(level(), 1);

    c.level = 2;  // a save replaces the file
    ASSERT_TRUE(Save(c));
    EXPECT_EQ(level(), 2);

    std::string text = Slurp(File());
    size_t at = text.find("\"level\": 2");
    ASSERT_NE(at, std::string::npos);
    if (settled) {
      // The extra space makes the file one byte longer, so its size alone shows the change.
      text.replace(at, 10, "\"level\":  3");  // an edit in place that changes the length
    } else {
      // Nine characters past the key's opening quote is the digit, so this edit keeps the file's
      // length and its size the same.
      text[at + 9] = '3';  // one that keeps it
    }
    Spit(File(), text);
    EXPECT_EQ(level(), 3);

    Spit(File(), "{damaged");
    // A damaged file must come back as an error, not as the last good level.
    EXPECT_EQ(level(), -1);
    ASSERT_TRUE(Save(c));
    EXPECT_EQ(level(), 2);

    ASSERT_TRUE(Remove());
    EXPECT_EQ(level(), 0);
  }
}

}  // namespace
}  // namespace orvane::config
