// A folder of files for the check, fake system tools on a search path of the test's own,
// and attributes written on the files by the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "check/system.h"
#include "index/index.h"
#include "platform/xattr.h"
#include "testing/files.h"
#include "testing/temp_dir.h"

namespace orvane::check {

namespace fs = std::filesystem;

// The macOS attribute names cannot be written here; the test writes them under "user.".
inline std::optional<std::string> UserAttribute(const std::string& path, const std::string& name,
                                                size_t limit) {
  return platform::ReadXattr(path, "user." + name, limit);
}

// A ZIP archive with the given members, as an Office file is one.
inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& members,
                       zip_int32_t method = ZIP_CM_DEFLATE) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, content] : members) {
    zip_source_t* s = zip_source_buffer(archive, content.data(), content.size(), 0);
    zip_int64_t i = zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(i), method, 1);
  }
  zip_close(archive);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  std::string data(static_cast<size_t>(zip_source_tell(out)), '\0');
  zip_source_seek(out, 0, SEEK_SET);
  zip_source_read(out, data.data(), data.size());
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return data;
}

class CheckTest : public ::testing::Test {
 protected:
  CheckTest() {
    root = fs::canonical(dir.path()).string();
    bin = root + "/bin";
    docs = root + "/docs";
    fs::create_directories(bin);
    fs::create_directories(docs);
  }

  // Writes a file under docs, `age` seconds old, and lists it as the index would.
  std::string Add(const std::string& name, const std::string& content = "", int age = 100) {
    std::string path = docs + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    testing::Spit(path, content);
    Age(path, age);
    entries.push_back(EntryOf(path));
    return path;
  }

  static void Age(const std::string& path, int age) {
    auto when = std::chrono::system_clock::to_time_t(kNow - std::chrono::seconds(age));
    struct utimbuf times {
      when, when
    };
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
  }

  static index::Entry EntryOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return {.path = path, .size = st.st_size, .modified = Nanos(std::chrono::seconds(st.st_mtime))};
  }

  // A fake tool on the test's search path: a shell script that logs its arguments and then
  // runs `body`.
  void Tool(const std::string& name, const std::string& body) {
    std::string path = bin + "/" + name;
    testing::Spit(path,
                  "#!/bin/sh\necho \"" + name + " $*\" >> '" + bin + "/calls'\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::ifstream in(bin + "/calls");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  static void Mark(const std::string& path, const std::string& name, std::string_view value) {
    ASSERT_TRUE(platform::WriteXattr(path, name, value).has_value()) << path << " " << name;
  }

  std::shared_ptr<const System> Mac(std::chrono::nanoseconds limit = kToolLimit) const {
    return MacSystem({.search_path = bin, .attributes = UserAttribute, .tool_limit = limit});
  }

  static constexpr SystemTime kNow{std::chrono::seconds(1773480413)};

  testing::TempDir dir;
  std::string root, bin, docs;
  std::vector<index::Entry> entries;
};

}  // namespace orvane::check
