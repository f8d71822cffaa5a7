// A home folder with two allowed folders and a folder outside them, for the file tools.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "testing/temp_dir.h"
#include "tools/reach.h"

namespace orvane::tools {

namespace fs = std::filesystem;

class ToolsTest : public ::testing::Test {
 protected:
  ToolsTest() {
    home = fs::canonical(home_dir.path()).string();
    a = home + "/A";
    b = home + "/B";
    outside = home + "/outside";
    for (const auto& d : {a, b, outside}) fs::create_directories(d);
    testing::Spit(outside + "/secret.txt", "secret");
    folders = {a, b};
  }

  static void Link(const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
  }

  testing::TempHome home_dir;
  std::string home, a, b, outside;
  Folders folders;
};

}  // namespace orvane::tools
