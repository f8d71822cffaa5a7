/*
 * Answers the two index queries, a file search and a summary of the indexed folders, and turns
 * their results and arguments to and from JSON. Search first collects candidates from the table
 * under a shared lock: records whose folded names hold every query word, and readable records that
 * may match by their text. It then sorts them newest first and reads file contents only for the
 * second group, within a time budget. Summary makes one pass over all records for totals, kinds,
 * fingerprint groups and changes, and adds removal events from events_. Both parse their date
 * arguments with ParseDay before touching the table.
 */
#include "index/query.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "index/index.h"
#include "index/internal/content.h"
#include "index/internal/fold.h"

namespace orvane::index {

namespace {

using namespace std::chrono;

// A named kind of file and the lower-case extensions, without dot, that belong to it.
struct Kind {
  std::string_view name;
  std::vector<std::string_view> exts;
};

// The order matters: KindOf returns the first kind that lists an extension, and "pdf" is skipped
// there, so a .pdf is counted as a document but can still be searched for as the "pdf" kind.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"document", {"pdf", "doc", "docx", "odt", "rtf", "txt", "md", "pages"}},
      {"pdf", {"pdf"}},
      {"spreadsheet", {"xls", "xlsx", "xlsm", "ods", "csv", "numbers"}},
      {"presentation", {"ppt", "pptx", "odp", "key"}},
      {"image", {"png", "jpg", "jpeg", "webp", "heic", "gif", "bmp", "tif", "tiff", "svg"}},
      {"video", {"mp4", "mov", "avi", "mkv", "webm"}},
      {"audio", {"mp3", "wav", "m4a", "flac", "ogg"}},
      {"archive", {"zip", "rar", "7z", "tar", "gz"}},
      {"program", {"exe", "msi", "bat", "cmd", "ps1", "vbs", "scr", "com", "app", "pkg", "dmg",
                   "sh", "command"}},
  };
  return kinds;
}

bool Contains(const std::vector<std::string_view>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool ContainsAll(std::string_view text, const std::vector<std::string_view>& words) {
  return std::all_of(words.begin(), words.end(), [&](std::string_view w) {
    return text.find(w) != std::string_view::npos;
  });
}

bool Digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Works for both Record and Search's Candidate, which share these field names; a zero creation
// time becomes an empty text, which FileJson then leaves out.
template <typename R>
File MakeFile(const R& r) {
  return {r.path, r.size, Stamp(r.modified), r.created == Nanos{} ? "" : Stamp(r.created), {}};
}

// "created" is written only when known and "olderVersions" only when the file has older versions.
OrderedJson FileJson(const File& f) {
  OrderedJson j;
  j["path"] = f.path;
  j["size"] = f.size;
  j["modified"] = f.modified;
  if (!f.created.empty()) j["created"] = f.created;
  if (!f.older.empty()) {
    OrderedJson older = OrderedJson::array();
    for (const Version& v : f.older) older.push_back({{"path", v.path}, {"modified", v.modified}});
    j["olderVersions"] = std::move(older);
  }
  return j;
}

// Uses the first sizeof(size_t) bytes of the digest as the bucket hash.
struct DigestHash {
  size_t operator()(const std::array<uint8_t, 32>& d) const {
    size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

}  // namespace

// Tries RFC 3339 first, so a full time stamp is taken as that exact instant, then the bare day
// form.
Result<std::optional<Nanos>> ParseDay(std::string_view text, bool end_of_range) {
  if (text.empty()) return std::optional<Nanos>();
  if (auto t = ParseRfc3339(text)) return std::optional<Nanos>(t->time);
  // Checks the YYYY-MM-DD shape: length 10, dashes at positions 4 and 7, and digits everywhere
  // else.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !Digits(text.substr(0, 4)) ||
      !Digits(text.substr(5, 2)) || !Digits(text.substr(8, 2))) {
    return Fail(ErrDate);
  }
  auto number = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  // ok() rejects days that do not exist, such as month 13 or day 31 of a 30-day month, which the
  // shape check lets through.
  year_month_day ymd{year(number(0, 4)), month(number(5, 2)), day(number(8, 2))};
  if (!ymd.ok()) return Fail(ErrDate);
  Nanos midnight = time_point_cast<nanoseconds>(sys_days(ymd));
  // The end of a range is the next midnight, and Search compares it with >=, so every time on the
  // given day is still inside the range.
  return std::optional<Nanos>(end_of_range ? midnight + hours(24) : midnight);
}

// Input is trimmed, lower-cased and stripped of one leading dot; an empty type matches every file.
TypeMatcher::TypeMatcher(std::string_view type) {
  std::string t = Lower(TrimSpace(type));
  if (t.starts_with('.')) t.erase(0, 1);
  if (t.empty()) {
    all_ = true;
    return;
  }
  std::string_view name = t;
  // One trailing "s" is dropped only to look up a kind, so "images" finds the image kind.
  if (name.ends_with('s')) name.remove_suffix(1);
  for (const Kind& k : Kinds()) {
    if (k.name == name) {
      kind_ = &k.exts;
      return;
    }
  }
  // The full text is kept, not the shortened name: "xls" shortens to "xl", which names no kind, so
  // the matcher then compares extensions with "xls".
  ext_ = std::move(t);
}

bool TypeMatcher::Matches(std::string_view ext) const {
  if (all_) return true;
  if (kind_ != nullptr) return Contains(*kind_, ext);
  return ext == ext_;
}

// The kinds are searched in table order and the first one listing the extension wins; an unknown
// extension gives "other".
std::string_view KindOf(std::string_view ext) {
  for (const Kind& k : Kinds()) {
    if (k.name != "pdf" && Contains(k.exts, ext)) return k.name;
  }
  return "other";
}

// A zero time gives an empty text; sub-second parts are dropped and the time's own offset is kept.
std::string Stamp(const ZonedTime& t) {
  if (t.time == Nanos{}) return {};
  return FormatRfc3339Nano({floor<seconds>(t.time), t.offset_seconds});
}

// Formats a UTC instant the same way, with an offset of 0.
std::string Stamp(Nanos utc) { return FormatRfc3339Nano({floor<seconds>(utc), 0}); }

// Null arguments give an empty query; a missing or null field is left empty, and any field that is
// present but not a string fails the whole call.
Result<Query> QueryFromJson(const Json& args) {
  Query q;
  if (args.is_null()) return q;
  if (!args.is_object()) return Fail("the arguments are not a JSON object");
  for (auto [name, field] : {std::pair{"query", &q.text}, {"type", &q.type},
                             {"changedSince", &q.since}, {"changedBefore", &q.before}}) {
    auto it = args.find(name);
    if (it == args.end() || it->is_null()) continue;
    if (!it->is_string()) return Failf("\"{}\" is not a text", name);
    *field = it->get<std::string>();
  }
  return q;
}

// "contentNotChecked" appears only when the time budget left some files unread.
OrderedJson ToJson(const SearchResult& r) {
  OrderedJson j;
  OrderedJson files = OrderedJson::array();
  for (const File& f : r.files) files.push_back(FileJson(f));
  j["files"] = std::move(files);
  j["total"] = r.total;
  if (r.content_not_checked != 0) j["contentNotChecked"] = r.content_not_checked;
  return j;
}

// "byType" and "folders" are written as null when empty; "since" appears only when a date was
// given, and "removedFiles", "duplicates" and "fingerprintsPending" only when they have content.
OrderedJson ToJson(const Summary& s) {
  OrderedJson j;
  j["files"] = s.files;
  j["size"] = s.size;
  if (s.by_type.empty()) {
    j["byType"] = nullptr;
  } else {
    OrderedJson types = OrderedJson::array();
    for (const TypeCount& t : s.by_type) {
      types.push_back({{"type", t.type}, {"count", t.count}, {"size", t.size}});
    }
    j["byType"] = std::move(types);
  }
  if (s.since) {
    const Changes& c = *s.since;
    OrderedJson since;
    since["new"] = c.added;
    since["changed"] = c.changed;
    since["removed"] = c.removed;
    OrderedJson recent = OrderedJson::array();
    for (const File& f : c.recent) recent.push_back(FileJson(f));
    since["recent"] = std::move(recent);
    if (!c.gone.empty()) {
      OrderedJson gone = OrderedJson::array();
      for (const Version& v : c.gone) gone.push_back({{"path", v.path}, {"modified", v.modified}});
      since["removedFiles"] = std::move(gone);
    }
    j["since"] = std::move(since);
  }
  if (!s.duplicates.empty()) {
    OrderedJson dups = OrderedJson::array();
    for (const Duplicate& d : s.duplicates) dups.push_back({{"size", d.size}, {"paths", d.paths}});
    j["duplicates"] = std::move(dups);
  }
  if (s.pending != 0) j["fingerprintsPending"] = s.pending;
  j["folders"] = s.folders.empty() ? OrderedJson(nullptr) : OrderedJson(s.folders);
  j["updated"] = s.updated;
  return j;
}

// Both dates are parsed before the table is locked, so a bad date fails without searching. The
// query is folded and split into words, and every word must appear in the name or, for readable
// files, in the folded text.
Result<SearchResult> Index::Search(const Context& ctx, const Query& query) const {
  auto since = ParseDay(query.since, false);
  if (!since) return Fail(since.error());
  auto before = ParseDay(query.before, true);
  if (!before) return Fail(before.error());
  TypeMatcher type(query.type);
  std::string folded_query = Fold(query.text);
  std::vector<std::string_view> words = Fields(folded_query);

  // Name matches do not depend on the order or on time, so they are decided in one pass
  // over the table; only the files that may match by their text are read, later, in order.
  struct Candidate {
    std::string path;
    int64_t size;
    Nanos modified;
    Nanos created;
    bool named;
  };
  std::vector<Candidate> order;
  // Copies the record's fields, so candidates stay valid after the lock is released.
  auto pick = [&](const Record& r, bool named) {
    order.push_back({r.path, r.size, r.modified, r.created, named});
  };
  {
    std::shared_lock lock(mu_);
    const auto& records = table_.records();
    // A record passes when its modification time is at or after since, before the end given by
    // before, and its extension fits the type.
    auto wanted = [&](const Record& r) {
      if (*since && r.modified < **since) return false;
      if (*before && r.modified >= **before) return false;
      return type.all() || type.Matches(Ext(r.path));
    };
    // With no words, every record that passes the date and type checks is a name match, and no
    // content is read.
    if (words.empty()) {
      for (const Record& r : records) {
        if (wanted(r)) pick(r, true);
      }
    } else {
      // The longest word is looked for through the whole name buffer at once; names never
      // hold a NUL, so neither can a word that matches one.
      std::string_view first = *std::max_element(
          words.begin(), words.end(), [](auto a, auto b) { return a.size() < b.size(); });
      // A word holding a NUL can match no name; then no name search is done and hit stays empty.
      bool possible = std::none_of(words.begin(), words.end(), [](std::string_view w) {
        return w.find('\0') != std::string_view::npos;
      });
      // hit marks every record whose name held the longest word, so the readable pass below does
      // not pick the same record twice.
      std::vector<bool> hit(possible ? records.size() : 0, false);
      std::string_view names = table_.names();
      size_t at = 0;
      uint32_t from = 0;
      while (possible && at < names.size()) {
        // Searches the rest of the buffer for the longest word, so only names holding it are
        // checked for the others.
        const void* found = ::memmem(names.data() + at, names.size() - at, first.data(), first.size());
        if (found == nullptr) break;
        size_t offset = static_cast<const char*>(found) - names.data();
        // Finds the record whose name contains the match; passing the last position found keeps
        // each lookup to the part of name_starts_ that lies after it.
        uint32_t pos = table_.AtName(offset, from);
        if (pos == Table::kNone) break;
        from = pos;
        const Record& r = records[pos];
        // Moves past this record's name and its NUL, so each record is checked at most once even
        // when its name holds the word several times.
        at = r.name_at + r.name_size + 1;
        hit[pos] = true;
        if (ContainsAll(table_.Name(r), words) && wanted(r)) pick(r, true);
      }
      {
        // A readable record already matched by name is skipped; every other readable record
        // passing the filters becomes a content candidate, named false.
        for (uint32_t i : table_.readable()) {
          const Record& r = records[i];
          if (!hit.empty() && hit[i] && ContainsAll(table_.Name(r), words)) continue;
          if (wanted(r)) pick(r, false);
        }
      }
    }
  }
  // Newest first, so in each group of versions the newest file is the one listed and the later
  // ones become its older versions.
  std::sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
    return a.modified > b.modified;
  });

  SearchResult result;
  // One budget covers the content reads of the whole search; each file left after it runs out is
  // counted in content_not_checked.
  auto deadline = steady_clock::now() + options_.content_budget;
  std::unordered_map<std::string, size_t> listed;  // group key -> position in result.files
  std::unordered_set<std::string_view> listed_dirs;
  for (const Candidate& r : order) {
    // Cancellation is checked only before reading a file, the only slow step in this loop.
    if (!r.named) {
      if (auto err = ctx.Err()) return Fail(*err);
      if (steady_clock::now() > deadline) {
        ++result.content_not_checked;
        continue;
      }
      std::string text = Contents(r.path);
      // An empty or unreadable text never matches.
      if (text.empty() || !ContainsAll(Fold(text), words)) continue;
    }
    std::string_view dir = DirName(r.path);
    // Once kMaxResults files are listed, a file in a folder with no listed group cannot join one,
    // so it is only counted.
    if (result.files.size() >= kMaxResults && !listed_dirs.contains(dir)) {
      ++result.total;  // no listed group lives in this folder
      continue;
    }
    // Versions are grouped by folder plus stem, with a NUL between them so that no folder and stem
    // pair can run into another.
    std::string key(dir);
    key.push_back('\0');
    key += Stem(r.path);
    // A file whose group is already listed is added to that group's older versions and not counted
    // again.
    if (auto it = listed.find(key); it != listed.end()) {
      result.files[it->second].older.push_back({r.path, Stamp(r.modified)});
      continue;
    }
    // Every new group counts toward total, even one found after the list is full.
    ++result.total;
    if (result.files.size() < kMaxResults) {
      listed.emplace(std::move(key), result.files.size());
      listed_dirs.insert(dir);
      result.files.push_back(MakeFile(r));
    }
  }
  return result;
}

// Holds the shared lock for the whole summary, so counts, duplicates and changes all come from the
// same state of the table and events.
Result<index::Summary> Index::Summary(std::string_view changed_since) const {
  auto since = ParseDay(changed_since, false);
  if (!since) return Fail(since.error());
  index::Summary s;
  std::map<std::string_view, TypeCount> kinds;
  std::unordered_map<std::array<uint8_t, 32>, std::vector<const Record*>, DigestHash> groups;
  std::vector<const Record*> changed;
  std::vector<Event> removals;
  std::shared_lock lock(mu_);
  for (const Record& r : table_.records()) {
    ++s.files;
    s.size += r.size;
    TypeCount& t = kinds[KindOf(Ext(r.path))];
    ++t.count;
    t.size += r.size;
    // Only files of at least one byte and at most kMaxHashedSize count as pending; empty and
    // larger files never get a fingerprint.
    if (r.hashed) {
      groups[r.hash].push_back(&r);
    } else if (r.size >= 1 && r.size <= kMaxHashedSize) {
      ++s.pending;
    }
    if (*since && r.modified >= **since) changed.push_back(&r);
  }
  // The map gives the kinds in name order, and the stable sort keeps that order among kinds with
  // equal counts.
  for (auto& [name, t] : kinds) {
    t.type = name;
    s.by_type.push_back(t);
  }
  std::stable_sort(s.by_type.begin(), s.by_type.end(),
                   [](const TypeCount& a, const TypeCount& b) { return a.count > b.count; });

  for (auto& [digest, records] : groups) {
    if (records.size() < 2) continue;
    Duplicate d{records.front()->size, {}};
    for (const Record* r : records) d.paths.push_back(r->path);
    std::sort(d.paths.begin(), d.paths.end());
    s.duplicates.push_back(std::move(d));
  }
  // Bytes a group wastes beyond one copy: three copies of a 10 MB file waste 20 MB.
  auto waste = [](const Duplicate& d) {
    return static_cast<double>(d.size) * static_cast<double>(d.paths.size() - 1);
  };
  // Ties in waste are broken by the first path, so the order does not depend on the order of the
  // hash map.
  std::sort(s.duplicates.begin(), s.duplicates.end(), [&](const Duplicate& a, const Duplicate& b) {
    if (waste(a) != waste(b)) return waste(a) > waste(b);
    return a.paths.front() < b.paths.front();
  });
  // The duplicates are cut to kMaxDuplicates only after sorting, so the most wasteful groups are
  // the ones kept.
  if (s.duplicates.size() > kMaxDuplicates) s.duplicates.resize(kMaxDuplicates);

  if (*since) {
    Changes c;
    std::sort(changed.begin(), changed.end(),
              [](const Record* a, const Record* b) { return a->modified > b->modified; });
    for (const Record* r : changed) {
      // A file with no creation time, or one created before the date, counts as changed; one
      // created on or after the date counts as new.
      if (r->created == Nanos{} || r->created < **since) {
        ++c.changed;
      } else {
        ++c.added;
      }
      // recent keeps the newest kMaxRecent files, while the counts above include every changed
      // file.
      if (c.recent.size() < kMaxRecent) c.recent.push_back(MakeFile(*r));
    }
    // Walks the events from the back of the stored list, so gone lists the removals that come last
    // first; every removal at or after the date is counted.
    for (auto e = events_.rbegin(); e != events_.rend(); ++e) {
      if (e->kind != "removed" || e->at.time < **since) continue;
      ++c.removed;
      if (c.gone.size() < kMaxRecent) c.gone.push_back({e->path, Stamp(e->at)});
    }
    s.since = std::move(c);
  }
  s.folders = folders_;
  s.updated = Stamp(scanned_);
  return s;
}

}  // namespace orvane::index
