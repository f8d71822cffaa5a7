// Small helpers for the index tests: files with chosen times, and ZIP archives.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/time.h"
#include "testing/files.h"

namespace orvane::index::testing {

namespace fs = std::filesystem;

// Writes `data` to `path` (parents created) and sets its modification time.
inline void WriteFile(const fs::path& path, const std::string& data, Nanos modified = {}) {
  fs::create_directories(path.parent_path());
  orvane::testing::Spit(path, data);
  // A zero time means none was given, and the file keeps the time its write gave it.
  if (modified != Nanos{}) {
    auto ns = modified.time_since_epoch().count();
    // Access and modification time both come from one nanosecond count split into seconds and
    // remainder; 1,500,000,250 ns becomes {1, 500000250}.
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                         {ns / 1'000'000'000, ns % 1'000'000'000}};
    // An ASSERT in a void helper returns only from this function, so the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
}

inline Nanos Utc(int y, unsigned m, unsigned d, int hour = 0, int minute = 0) {
  using namespace std::chrono;
  return time_point_cast<nanoseconds>(sys_days(year(y) / month(m) / day(d)) + hours(hour) +
                                      minutes(minute));
}

// An archive in memory with the given members, in the given order.
inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& members,
                       bool store = false) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  // The extra reference keeps the buffer alive after zip_close releases the archive's reference,
  // so the written bytes can be read back.
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : members) {
    zip_source_t* src = zip_source_buffer(archive, data.data(), data.size(), 0);
    zip_int64_t i = zip_file_add(archive, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    // Deflate at level 1, or stored when store is set, so the archive is as large as its data.
    zip_set_file_compression(archive, i, store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, store ? 0 : 1);
  }
  // Members are compressed and written only here. The data strings must stay alive until then,
  // because zip_source_buffer was given 0 for freep and only refers to them.
  zip_close(archive);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  // The size of the finished archive, found by seeking the kept source to its end before reading
  // it all from the start.
  zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<size_t>(size), '\0');
  zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  zip_error_fini(&error);
  return bytes;
}

}  // namespace orvane::index::testing
