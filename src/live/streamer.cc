#include "live/streamer.h"

#include <condition_variable>
#include <optional>

namespace orvane::live {

namespace {

constexpr char kOn[] = "on";
constexpr char kUnavailable[] = "unavailable";

OrderedJson FrameMessage(const screen::Shot& shot) {
  OrderedJson message = OrderedJson::object();
  message["type"] = "frame";
  OrderedJson fields = screen::ToJson(shot);
  for (auto& [key, value] : fields.items()) message[key] = value;
  return message;
}

OrderedJson StateMessage(const std::string& state) {
  OrderedJson message = OrderedJson::object();
  message["type"] = "watching";
  message["state"] = state;
  return message;
}

}  // namespace

// One run of the stream, from a watch on to its end. Passes run one at a time on the clock's
// tasks; each schedules the next when it is done, so a slow capture delays the next frame
// instead of queuing ticks.
class Streamer::Stream : public std::enable_shared_from_this<Stream> {
 public:
  Stream(std::shared_ptr<const Options> options, std::shared_ptr<Clock> clock, Context ctx,
         SendFn send)
      : options_(std::move(options)),
        clock_(std::move(clock)),
        ctx_(std::move(ctx)),
        send_(std::move(send)) {}

  void Start() {
    std::weak_ptr<Stream> weak = weak_from_this();
    hook_.emplace(ctx_.OnDone([weak] {
      if (auto self = weak.lock()) self->End();
    }));
    std::lock_guard lock(mu_);
    if (!ended_) ScheduleLocked(Clock::Duration::zero());
  }

  // Ends the stream; with `wait`, also waits until a pass in progress has returned.
  void Stop(bool wait) {
    ctx_.Cancel();
    if (!wait) return;
    std::unique_lock lock(mu_);
    idle_.wait(lock, [&] { return !in_pass_; });
  }

 private:
  Clock::Duration Every() const {
    return options_->every > Clock::Duration::zero() ? options_->every : std::chrono::seconds(1);
  }

  void ScheduleLocked(Clock::Duration delay) {
    alarm_ = clock_->Schedule(delay, [self = shared_from_this()] { self->Tick(); });
  }

  void Tick() {
    {
      std::lock_guard lock(mu_);
      alarm_.reset();
      if (ended_) return;
      in_pass_ = true;
    }
    SystemTime started = clock_->Now();
    bool go_on = Pass();
    bool finish = false;
    {
      std::lock_guard lock(mu_);
      in_pass_ = false;
      if (!go_on) ended_ = true;
      if (ended_) {
        finish = true;
      } else {
        Clock::Duration spent = clock_->Now() - started;
        ScheduleLocked(std::max(Clock::Duration::zero(), Every() - spent));
      }
    }
    idle_.notify_all();
    if (finish) Finish();
  }

  // One frame (when allowed) and the state when it changed. False when a send failed, which
  // ends the stream.
  bool Pass() {
    std::string state = options_->allowed ? options_->allowed() : std::string();
    if (state.empty()) {
      auto shot = options_->capture();
      if (!shot) {
        state = kUnavailable;
      } else {
        if (ctx_.Done()) return true;
        if (!send_(FrameMessage(*shot))) return false;
        SetWatching(true);
        state = kOn;
      }
    }
    if (state != kOn) SetWatching(false);
    if (state != last_state_) {
      if (ctx_.Done()) return true;
      if (!send_(StateMessage(state))) return false;
      last_state_ = state;
    }
    return true;
  }

  // The context ended: no pass starts any more; the one running (if any) finishes the stream.
  void End() {
    bool finish = false;
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      ended_ = true;
      if (alarm_) clock_->Cancel(*alarm_);
      alarm_.reset();
      finish = !in_pass_;
    }
    if (finish) Finish();
  }

  void Finish() {
    std::lock_guard lock(finish_mu_);
    SetWatching(false);
  }

  void SetWatching(bool on) {
    if (watching_ == on) return;
    watching_ = on;
    if (options_->watched) options_->watched(on);
  }

  const std::shared_ptr<const Options> options_;
  const std::shared_ptr<Clock> clock_;
  const Context ctx_;
  const SendFn send_;
  std::optional<Context::Hook> hook_;

  std::mutex mu_;
  std::condition_variable idle_;
  bool ended_ = false;
  bool in_pass_ = false;
  std::optional<Clock::AlarmId> alarm_;

  // Touched by one pass at a time, then by Finish once no pass runs any more.
  std::mutex finish_mu_;
  bool watching_ = false;
  std::string last_state_;
};

Streamer::Streamer(Options options)
    : options_(std::make_shared<const Options>(std::move(options))) {}

Streamer::~Streamer() {
  std::shared_ptr<Stream> running;
  {
    std::lock_guard lock(mu_);
    running = std::move(running_);
  }
  if (running) running->Stop(/*wait=*/true);
}

void Streamer::Set(const Context& ctx, bool on, SendFn send) {
  std::shared_ptr<Stream> old, fresh;
  {
    std::lock_guard lock(mu_);
    old = std::move(running_);
    if (on && send) {
      fresh = std::make_shared<Stream>(options_, ctx.clock(), ctx.WithCancel(), std::move(send));
      running_ = fresh;
    }
  }
  if (old) old->Stop(/*wait=*/false);
  if (fresh) fresh->Start();
}

}  // namespace orvane::live
