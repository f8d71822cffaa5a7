// Any bytes given as a Word, Excel or PowerPoint file yield bounded text or none, without
// crashing or hanging, whatever the archive claims about its members.
#include <cstdlib>
#include <string>

#include "index/internal/content.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* kExts[] = {"docx", "xlsx", "pptx"};
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string text = orvane::index::OfficeText(bytes, kExts[data[0] % 3]);
  if (text.size() > orvane::index::kTextLimit) std::abort();
  std::string stripped;
  orvane::index::AppendWithoutTags(bytes, stripped);
  if (stripped.size() > bytes.size()) std::abort();
  return 0;
}
