// A stand-in for the system frameworks the macOS screen backend calls: records every call with
// its arguments and answers as the test says.
#include "fake_frameworks.h"

#include <fmt/format.h>

#include <string>

namespace {

// The one FakeFrameworks that tests read and change through FakeFrameworksState; as a
// namespace-scope global it starts zeroed, so everything answers as refused until
// FakeFrameworksReset runs.
FakeFrameworks state;
// Each fake call appends one newline-terminated line here through Record; FakeFrameworksTakeCalls
// drains it.
std::string calls;
std::string posts;

// Everything the fake hands out; CFRelease deletes it whatever it is.
struct Thing {
  // Virtual, so that CFRelease's delete through a Thing pointer runs the right destructor and its
  // dynamic_cast can tell an Object from an Event.
  virtual ~Thing() = default;
};

// Filled by the CGEventSet* and CGEventKeyboardSetUnicodeString fakes and read back only by
// CGEventPost, which turns it into one line of posts.
struct Event : Thing {
  Event(std::string kind, std::string what) : kind(std::move(kind)), what(std::move(what)) {}
  std::string kind;  // "mouse", "key" or "scroll"
  std::string what;
  uint64_t flags = 0;
  // Kept apart from flags so that an explicit flags value of 0 still shows as "flags=0x0" in the
  // post, while an event never given flags shows none.
  bool has_flags = false;
  std::u16string text;
  // Set through integer field 1 and printed as "click=" only when nonzero.
  int64_t click_state = 0;
  // Set through integer field 42; CGEventPost marks the event UNTAGGED unless it holds 0x4F52564E,
  // so the default 0 counts as untagged.
  int64_t tag = 0;
};

struct Object : Thing {
  explicit Object(std::string name) : name(std::move(name)) {}
  std::string name;
};

void Record(const std::string& line) { calls += line + "\n"; }

// Writes each UTF-16 unit as four uppercase hex digits, space-separated: u"a" gives "0061", a
// surrogate pair gives "D83D DE00", and empty text gives "".
std::string Hex(const std::u16string& text) {
  std::string out;
  for (char16_t unit : text) out += fmt::format("{}{:04X}", out.empty() ? "" : " ", unsigned(unit));
  return out;
}

// Only their addresses matter: they serve as the prompt key and the true value, and
// CFDictionaryCreate compares the pointers it gets against them.
int prompt_object, true_object;

}  // namespace

extern "C" {

struct CGPoint {
  double x, y;
};
struct CGSize {
  double width, height;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
};
// Never read; CFDictionaryCreate only compares the callback pointers it receives with the
// addresses of the two globals below.
struct Callbacks {
  long version;
  void* fns[5];
};

Callbacks kCFTypeDictionaryKeyCallBacks{};
Callbacks kCFTypeDictionaryValueCallBacks{};
const void* kCFBooleanTrue = &true_object;
const void* kAXTrustedCheckOptionPrompt = &prompt_object;

// Designated initialisation value-initialises the unnamed members, so refuse_source,
// refuse_keyboard_events and live_objects go back to false and 0; the prompt key is restored in
// case FakeFrameworksDropPromptKey cleared it.
void FakeFrameworksReset() {
  state = FakeFrameworks{.display_width = 1512,
                         .display_height = 982,
                         .screen_allowed = true,
                         .post_allowed = true,
                         .trusted = true,
                         .idle_seconds = 100};
  calls.clear();
  posts.clear();
  kAXTrustedCheckOptionPrompt = &prompt_object;
}
FakeFrameworks* FakeFrameworksState() { return &state; }
const char* FakeFrameworksTakeCalls() {
  // Static, so the returned pointer stays valid until the next call of this function; clearing
  // after the move leaves calls empty whatever state the move left it in.
  static std::string taken;
  taken = std::move(calls);
  calls.clear();
  return taken.c_str();
}
const char* FakeFrameworksTakePosts() {
  static std::string taken;
  taken = std::move(posts);
  posts.clear();
  return taken.c_str();
}
void FakeFrameworksDropPromptKey() { kAXTrustedCheckOptionPrompt = nullptr; }

uint32_t CGMainDisplayID() {
  Record("CGMainDisplayID");
  // A fixed id; CGDisplayBounds records whatever id it is given, so tests can see the backend
  // passes this one through.
  return 69734208;
}
CGRect CGDisplayBounds(uint32_t display) {
  Record(fmt::format("CGDisplayBounds {}", display));
  return {{0, 0}, {state.display_width, state.display_height}};
}
bool CGPreflightScreenCaptureAccess() {
  Record("CGPreflightScreenCaptureAccess");
  return state.screen_allowed;
}
bool CGRequestScreenCaptureAccess() {
  Record("CGRequestScreenCaptureAccess");
  // Both request fakes only record the call and answer false without changing the state, so a
  // later preflight still answers as the test set it.
  return false;
}
bool CGPreflightPostEventAccess() {
  Record("CGPreflightPostEventAccess");
  return state.post_allowed;
}
bool CGRequestPostEventAccess() {
  Record("CGRequestPostEventAccess");
  return false;
}
void* CGEventSourceCreate(int32_t source_state) {
  Record(fmt::format("CGEventSourceCreate {}", source_state));
  // A refused source is not counted, so live_objects stays balanced when the backend gives up.
  if (state.refuse_source) return nullptr;
  // Each created object adds one and each CFRelease takes one away; tests expect 0 once the
  // backend has released everything it made.
  ++state.live_objects;
  return new Object("source");
}
void* CGEventCreateMouseEvent(void* source, uint32_t type, CGPoint at, uint32_t button) {
  Record(fmt::format("CGEventCreateMouseEvent {} {} ({}, {}) {}", source ? "source" : "null", type,
                     at.x, at.y, button));
  ++state.live_objects;
  return new Event("mouse", fmt::format("type={} at=({}, {}) button={}", type, at.x, at.y, button));
}
void* CGEventCreateKeyboardEvent(void* source, uint16_t key, bool down) {
  Record(fmt::format("CGEventCreateKeyboardEvent {} {} {}", source ? "source" : "null", key, down));
  if (state.refuse_keyboard_events) return nullptr;
  ++state.live_objects;
  return new Event("key", fmt::format("{} {}", key, down ? "down" : "up"));
}
void* CGEventCreateScrollWheelEvent2(void* source, uint32_t units, uint32_t wheels, int32_t w1,
                                     int32_t w2, int32_t w3) {
  Record(fmt::format("CGEventCreateScrollWheelEvent2 {} {} {} {} {} {}", source ? "source" : "null",
                     units, wheels, w1, w2, w3));
  ++state.live_objects;
  return new Event("scroll", fmt::format("units={} wheels={} delta={}", units, wheels, w1));
}
void CGEventKeyboardSetUnicodeString(void* event, unsigned long length, const uint16_t* text) {
  // Copies exactly `length` units, so the text needs no terminator.
  std::u16string units(reinterpret_cast<const char16_t*>(text), length);
  Record(fmt::format("CGEventKeyboardSetUnicodeString {} [{}]", length, Hex(units)));
  static_cast<Event*>(event)->text = units;
}
void CGEventSetFlags(void* event, uint64_t flags) {
  Record(fmt::format("CGEventSetFlags {:#x}", flags));
  static_cast<Event*>(event)->flags = flags;
  static_cast<Event*>(event)->has_flags = true;
}
void CGEventSetIntegerValueField(void* event, uint32_t field, int64_t value) {
  Record(fmt::format("CGEventSetIntegerValueField {} {}", field, value));
  auto* e = static_cast<Event*>(event);
  if (field == 1) e->click_state = value;
  if (field == 42) e->tag = value;
}
// Leaves the event alive, so the caller still owes a CFRelease; a left-button event with click
// state 1 at (1, 1) posts "mouse type=1 at=(1, 1) button=0 click=1".
void CGEventPost(uint32_t tap, void* event) {
  Record(fmt::format("CGEventPost {}", tap));
  auto* e = static_cast<Event*>(event);
  std::string line = fmt::format("{} {}", e->kind, e->what);
  if (e->click_state != 0) line += fmt::format(" click={}", e->click_state);
  if (e->has_flags) line += fmt::format(" flags={:#x}", e->flags);
  if (!e->text.empty()) line += fmt::format(" text=[{}]", Hex(e->text));
  if (e->tag != 0x4F52564E) line += " UNTAGGED";
  posts += line + "\n";
}
double CGEventSourceSecondsSinceLastEventType(int32_t source_state, uint32_t type) {
  Record(fmt::format("CGEventSourceSecondsSinceLastEventType {} {:#x}", source_state, type));
  return state.idle_seconds;
}
// Every object that is not an Object, that is every event, is logged as "event"; sources and
// dictionaries are logged by name.
void CFRelease(const void* object) {
  auto* thing = static_cast<const Thing*>(object);
  const auto* named = dynamic_cast<const Object*>(thing);
  Record(fmt::format("CFRelease {}", named != nullptr ? named->name : "event"));
  --state.live_objects;
  delete thing;
}
// Only the first key and value are looked at, and only for identity against prompt_object and
// true_object; the count is just recorded.
void* CFDictionaryCreate(void* allocator, const void** keys, const void** values, long count,
                         const void* key_callbacks, const void* value_callbacks) {
  Record(fmt::format("CFDictionaryCreate {} {} {} {} {} {}", allocator ? "allocator" : "null",
                     keys[0] == &prompt_object ? "[prompt]" : "[?]",
                     values[0] == &true_object ? "[true]" : "[?]", count,
                     key_callbacks == &kCFTypeDictionaryKeyCallBacks ? "keycallbacks" : "?",
                     value_callbacks == &kCFTypeDictionaryValueCallBacks ? "valuecallbacks" : "?"));
  ++state.live_objects;
  return new Object("dictionary");
}
unsigned char AXIsProcessTrusted() {
  Record("AXIsProcessTrusted");
  return state.trusted;
}
// Gives the same trusted flag as AXIsProcessTrusted; of the options, only whether they are null is
// recorded.
unsigned char AXIsProcessTrustedWithOptions(void* options) {
  Record(fmt::format("AXIsProcessTrustedWithOptions {}", options ? "dictionary" : "null"));
  return state.trusted;
}

}  // extern "C"
