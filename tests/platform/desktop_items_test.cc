// The language setting and the login items, each system's branch checked here.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/locale.h"
#include "platform/login_item.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::Slurp;
using testing::Spit;

// Writes a /bin/sh script with the given body and makes it executable with mode 0755, so the code
// under test can run it as a command found in `dir`.
void FakeCommand(const fs::path& dir, const std::string& name, const std::string& body) {
  Spit(dir / name, "#!/bin/sh\n" + body);
  ::chmod((dir / name).c_str(), 0755);
}

TEST(SystemLocaleTest, MacReadsTheGlobalAppleLocale) {
  testing::TempDir dir;
  // The fake exits 2 unless called with exactly these arguments, and it prints the locale with
  // leading spaces and a newline, so getting "it_IT" shows the output is trimmed.
  FakeCommand(dir.path(), "defaults",
              "[ \"$*\" = \"read -g AppleLocale\" ] || exit 2\nprintf '  it_IT\\n'\n");
  EXPECT_EQ(MacSystemLocale(dir.path().string()), "it_IT");

  // A failing command and a folder with no command at all both give an empty locale, never the
  // error text.
  FakeCommand(dir.path(), "defaults", "echo 'does not exist' >&2; exit 1\n");
  EXPECT_EQ(MacSystemLocale(dir.path().string()), "");
  EXPECT_EQ(MacSystemLocale((dir.path() / "nowhere").string()), "");
}

TEST(SystemLocaleTest, LinuxTakesTheVariablesInGettextOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  };
  // LANGUAGE wins with only its first colon-separated entry ("de_DE:en" gives "de_DE"); an empty
  // LANGUAGE, or one whose first entry is empty (":pt"), falls through to LC_ALL, LC_MESSAGES and
  // LANG, whose values keep suffixes like ".UTF-8".
  const Case cases[] = {
      {{{"LANGUAGE", "de_DE:en"}, {"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "es_ES"}}, "de_DE"},
      {{{"LANGUAGE", ""}, {"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "es_ES"}}, "fr_FR.UTF-8"},
      {{{"LANGUAGE", ":pt"}, {"LC_MESSAGES", "pt_BR"}, {"LANG", "es_ES"}}, "pt_BR"},
      {{{"LANG", "it_IT.UTF-8"}}, "it_IT.UTF-8"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // Stands in for the environment; a missing name reads as an empty string, the same as an empty
    // value.
    auto env = [&](const char* name) -> std::string {
      auto it = c.env.find(name);
      return it == c.env.end() ? "" : it->second;
    };
    EXPECT_EQ(LinuxSystemLocale(env), c.want) << c.want;
  }
}

TEST(LoginItemTest, LinuxEntryStartsTheCommandWithItsArgumentsQuoted) {
  testing::TempDir dir;
  fs::path autostart = dir.path() / "config" / "autostart";
  // The name holds a newline, and the command has a space, a percent sign, a quote, a dollar and a
  // backslash, each needing its own escaping in the entry.
  LoginItem item{.id = "com.example.link",
                 .name = "Example\nLink",
                 .description = "Does things",
                 .command = {"/opt/My Apps/link", "--flag=100%", "a\"b$c\\d"}};
  ASSERT_TRUE(EnableLinuxLoginItem(autostart, item));
  std::string entry = Slurp(autostart / "com.example.link.desktop");
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  // The newline in the name becomes a space, so the value stays on one line of the entry.
  EXPECT_NE(entry.find("\nName=Example Link\nComment=Does things\n"), std::string::npos) << entry;
  // Quoted as an Exec argument, then each backslash doubled as a string value, and % doubled.
  EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/link\" \"--flag=100%%\" \"a\\\\\"b\\\\$c\\\\\\\\d\"\n"),
            std::string::npos)
      << entry;

  // Enabling again replaces the entry; disabling removes it, twice without error.
  item.command = {"/usr/bin/link"};
  ASSERT_TRUE(EnableLinuxLoginItem(autostart, item));
  EXPECT_NE(Slurp(autostart / "com.example.link.desktop").find("\nExec=/usr/bin/link\n"),
            std::string::npos);
  EXPECT_TRUE(DisableLinuxLoginItem(autostart, "com.example.link"));
  EXPECT_FALSE(fs::exists(autostart / "com.example.link.desktop"));
  // Disabling an item whose file is already gone still reports success.
  EXPECT_TRUE(DisableLinuxLoginItem(autostart, "com.example.link"));
}

TEST(LoginItemTest, MacAgentRunsAtLoadWithEscapedArguments) {
  testing::TempDir dir;
  fs::path agents = dir.path() / "LaunchAgents";
  ASSERT_TRUE(EnableMacLoginItem(
      agents, {.id = "com.example.link", .name = "Example", .command = {"/Apps/A&B.app/x", "<y>"}}));
  std::string plist = Slurp(agents / "com.example.link.plist");
  EXPECT_NE(plist.find("<key>Label</key>\n  <string>com.example.link</string>"), std::string::npos);
  // Ampersand and angle brackets in arguments become XML entities inside the plist's string
  // elements.
  EXPECT_NE(plist.find("<string>/Apps/A&amp;B.app/x</string>\n    <string>&lt;y&gt;</string>"),
            std::string::npos)
      << plist;
  EXPECT_NE(plist.find("<key>RunAtLoad</key>\n  <true/>"), std::string::npos);
  EXPECT_TRUE(DisableMacLoginItem(agents, "com.example.link"));
  EXPECT_FALSE(fs::exists(agents / "com.example.link.plist"));
}

TEST(LoginItemTest, RefusesIdsThatLeaveTheFolderAndEmptyCommands) {
  testing::TempDir dir;
  // Empty, dot-dot and slash-containing ids are refused by both enable functions and by disable.
  for (const char* id : {"", "..", "../escape", "a/b"}) {
    EXPECT_FALSE(EnableLinuxLoginItem(dir.path(), {.id = id, .command = {"/bin/true"}})) << id;
    EXPECT_FALSE(EnableMacLoginItem(dir.path(), {.id = id, .command = {"/bin/true"}})) << id;
    EXPECT_FALSE(DisableLinuxLoginItem(dir.path(), id)) << id;
  }
  EXPECT_FALSE(EnableLinuxLoginItem(dir.path(), {.id = "x", .command = {}}));
  // No refused call may leave any file or folder behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(LoginItemTest, LinuxFolderFollowsXdgConfigHome) {
  testing::TempHome home;
  const char* old = ::getenv("XDG_CONFIG_HOME");
  // The old value is kept so the process-wide variable can be put back at the end for tests that
  // run later.
  std::string saved = old != nullptr ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  // An absolute XDG_CONFIG_HOME is used as is; a relative one is ignored, and the folder falls
  // back to .config under the home folder.
  EXPECT_EQ(LoginItemDir().value(), fs::path("/somewhere/config/autostart"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  EXPECT_EQ(LoginItemDir().value(), home.path() / ".config" / "autostart");
  if (old != nullptr) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace orvane::platform
