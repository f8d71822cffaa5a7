// The one tool that changes files: create, overwrite, move, copy, make folders and delete,
// always inside the allowed folders and never destroying data: what is replaced or deleted
// goes into the program's own trash, one folder per day, kept for 30 days.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "tools/reach.h"

namespace orvane::tools {

inline constexpr size_t kMaxContent = 1024 * 1024;
inline constexpr size_t kMaxData = 10 * 1024 * 1024;
inline constexpr int kTrashDays = 30;

struct WriteInput {
  std::string action;
  std::string path;
  std::string content;
  std::string data;  // standard base64 with padding; line breaks are ignored
  std::string to;
};

struct Written {
  std::string action;
  std::string path;
  std::string to;
  std::string trash;
  bool operator==(const Written&) const = default;
};

// Reads the arguments of "files.write"; members that are not strings are refused.
Result<WriteInput> WriteInputFromJson(const Json& args);
OrderedJson ToJson(const WriteInput& input);
OrderedJson ToJson(const Written& written);

struct WriteOptions {
  // The clock that names the trash's day folders.
  std::shared_ptr<Clock> clock = SystemClock();
};

Result<Written> Write(const WriteInput& input, const Folders& folders, const WriteOptions& options = {});

// The trash folder: ".orvane/trash" in the home folder.
Result<std::string> TrashDir();

// Deletes the trash's day folders older than 30 days. Errors are ignored.
void PruneTrash(Clock& clock = *SystemClock());

}  // namespace orvane::tools
