/*
 * Keeps at most one session behind a mutex, with two timers (its end and its quiet spell), each
 * paired with an arming counter. Starting, ending, Working marks and expiry update the state under
 * the lock, then call the start or end hook after the lock is released, so hooks may call back
 * into the manager. A firing timer checks closing_, the session id and its arming before ending
 * anything, so firings from earlier armings do nothing.
 */
#include "session/manager.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <random>
#include <utility>

#include <fmt/format.h>

namespace orvane::session {

namespace {

// 16 lowercase hex digits from 8 bytes of the secure random source.
std::string NewId() {
  std::array<unsigned char, 8> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The kernel's generator, should OpenSSL's ever fail.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  std::string id;
  // Each byte gives exactly two digits, for example 0x0a gives "0a", so the id is always 16
  // characters.
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

}  // namespace

Manager::Manager() : Manager(Options{}) {}

Manager::Manager(Options options)
    : clock_(options.clock ? std::move(options.clock) : SystemClock()),
      quiet_spell_(options.quiet > Duration::zero() ? options.quiet : kDefaultQuiet),
      on_start_(std::move(options.on_start)),
      on_end_(std::move(options.on_end)),
      end_timer_(clock_),
      quiet_timer_(clock_) {}

// Setting closing_ and advancing both armings makes a callback already past its timer return
// without ending the session or calling a hook.
Manager::~Manager() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    ++end_arming_;
    ++quiet_arming_;
  }
  end_timer_.StopAndWait();
  quiet_timer_.StopAndWait();
}

Session Manager::StartPlanned(std::string_view purpose, Duration length, bool files,
                              const std::optional<Plan>& plan) {
  if (length <= Duration::zero()) length = kDefaultLength;
  // For example, a request of 45 minutes becomes 30 without a plan and stays 45 with one.
  length = std::min(length, plan ? kMaxPlanned : kMaxUnplanned);

  // A session found past its end, which its timer had not ended yet, ends as its timer
  // would have; the new one gets a fresh id.
  EndFn ended;
  Session copy;
  bool renewed = false;
  StartFn started;
  {
    std::lock_guard lock(mu_);
    SystemTime now = clock_->Now();
    if (cur_ && !RunningLocked(now)) ended = EndLocked();
    // Renewal is decided after a stale session was cleared, so a session past its end leads to a
    // fresh start with renewed false.
    renewed = cur_.has_value();
    if (!cur_) cur_ = Session{.id = NewId()};
    if (!purpose.empty()) cur_->purpose = std::string(purpose);
    cur_->until = now + length;
    cur_->files = files;
    cur_->plan = plan;

    uint64_t arming = ++end_arming_;
    end_timer_.Start(length, [this, id = cur_->id, arming] { Expire(Which::kEnd, id, arming); });
    // A start or renewal re-arms the quiet spell; with a plan RestLocked leaves the quiet timer
    // off.
    RestLocked();
    copy = *cur_;
    started = on_start_;
  }
  // The end hook for a stale session runs before the start hook of the session that replaces it.
  if (ended) ended(kEndTime);
  if (started) started(copy, renewed);
  return copy;
}

bool Manager::End(std::string_view reason) {
  EndFn ended;
  {
    std::lock_guard lock(mu_);
    if (!cur_) return false;
    ended = EndLocked();
  }
  if (ended) ended(reason);
  return true;
}

Manager::EndFn Manager::EndLocked() {
  cur_.reset();
  ended_ = clock_->Now();
  ++end_arming_;
  ++quiet_arming_;
  end_timer_.Stop();
  quiet_timer_.Stop();
  return on_end_;
}

void Manager::Expire(Which which, const std::string& id, uint64_t arming) {
  EndFn ended;
  {
    std::lock_guard lock(mu_);
    uint64_t current = which == Which::kEnd ? end_arming_ : quiet_arming_;
    if (closing_ || !cur_ || cur_->id != id || arming != current) return;
    ended = EndLocked();
  }
  if (ended) ended(which == Which::kEnd ? kEndTime : kEndQuiet);
}

void Manager::RestLocked() {
  quiet_timer_.Stop();
  uint64_t arming = ++quiet_arming_;
  // The arming advances even when no timer is started, so a firing from an earlier arming is
  // ignored.
  if (closing_ || !cur_ || cur_->plan || working_ > 0) return;
  quiet_timer_.Start(quiet_spell_,
                     [this, id = cur_->id, arming] { Expire(Which::kQuiet, id, arming); });
}

std::function<void()> Manager::Working() {
  {
    std::lock_guard lock(mu_);
    ++working_;
    RestLocked();
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The shared flag makes every copy of the returned function count down only once; working_ never
  // drops below zero.
  return [this, done] {
    if (done->exchange(true)) return;
    std::lock_guard lock(mu_);
    if (working_ > 0) --working_;
    RestLocked();
  };
}

bool Manager::RunningLocked(SystemTime now) const { return cur_ && now < cur_->until; }

std::optional<Session> Manager::Active() {
  std::lock_guard lock(mu_);
  if (!RunningLocked(clock_->Now())) return std::nullopt;
  return *cur_;
}

bool Manager::EndedRecently() {
  std::lock_guard lock(mu_);
  SystemTime now = clock_->Now();
  if (cur_ && now >= cur_->until) return true;
  return ended_ && now - *ended_ < kRecently;
}

bool Manager::UseCommand(std::string_view command) {
  std::lock_guard lock(mu_);
  // Running is checked first, so cur_ is engaged when its plan is read. Only the first match is
  // erased, so a command listed twice can be used twice.
  if (!RunningLocked(clock_->Now()) || !cur_->plan) return false;
  auto& commands = cur_->plan->commands;
  auto it = std::ranges::find(commands, command);
  if (it == commands.end()) return false;
  commands.erase(it);
  return true;
}

bool Manager::UseButton(std::string_view site, std::string_view label) {
  std::lock_guard lock(mu_);
  if (!RunningLocked(clock_->Now()) || !cur_->plan) return false;
  auto& buttons = cur_->plan->buttons;
  auto it = std::ranges::find_if(
      buttons, [&](const Button& b) { return b.site == site && b.label == label; });
  if (it == buttons.end()) return false;
  buttons.erase(it);
  return true;
}

Manager::StartFn Manager::on_start() const {
  std::lock_guard lock(mu_);
  return on_start_;
}

void Manager::set_on_start(StartFn fn) {
  std::lock_guard lock(mu_);
  on_start_ = std::move(fn);
}

Manager::EndFn Manager::on_end() const {
  std::lock_guard lock(mu_);
  return on_end_;
}

void Manager::set_on_end(EndFn fn) {
  std::lock_guard lock(mu_);
  on_end_ = std::move(fn);
}

}  // namespace orvane::session
