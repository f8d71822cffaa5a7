#include "relay/hello.h"

#include "base/time.h"

namespace orvane::relay {

namespace {

std::string TimeText(SystemTime t) {
  return FormatRfc3339Nano(ZonedTime{t, LocalOffsetSeconds(t)});
}

OrderedJson PlanJson(const HelloPlan& plan) {
  OrderedJson j = OrderedJson::object();
  if (!plan.home.empty()) j["home"] = plan.home;
  if (!plan.deletes.empty()) j["deletes"] = plan.deletes;
  if (!plan.commands.empty()) j["commands"] = plan.commands;
  if (!plan.buttons.empty()) {
    OrderedJson buttons = OrderedJson::array();
    for (const session::Button& b : plan.buttons) {
      buttons.push_back(OrderedJson{{"site", b.site}, {"label", b.label}});
    }
    j["buttons"] = std::move(buttons);
  }
  return j;
}

OrderedJson SessionJson(const HelloSession& session) {
  OrderedJson j = OrderedJson::object();
  j["until"] = TimeText(session.until);
  j["files"] = session.files;
  if (session.plan) j["plan"] = PlanJson(*session.plan);
  return j;
}

}  // namespace

OrderedJson HelloMessage(const Hello& hello) {
  OrderedJson j = OrderedJson::object();
  j["type"] = "hello";
  j["level"] = hello.level;
  j["version"] = hello.version;
  j["session"] = hello.session ? SessionJson(*hello.session) : OrderedJson(nullptr);
  if (hello.paused) j["paused"] = TimeText(*hello.paused);
  return j;
}

}  // namespace orvane::relay
