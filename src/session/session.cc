/*
 * Turns a plan and a session into ordered JSON records, leaving out empty optional fields.
 */
#include "session/session.h"

namespace orvane::session {

OrderedJson ToJson(const Plan& plan) {
  OrderedJson j = OrderedJson::object();
  if (!plan.id.empty()) j["id"] = plan.id;
  if (!plan.home.empty()) j["home"] = plan.home;
  if (!plan.deletes.empty()) j["deletes"] = plan.deletes;
  if (!plan.commands.empty()) j["commands"] = plan.commands;
  if (!plan.buttons.empty()) {
    OrderedJson buttons = OrderedJson::array();
    for (const Button& b : plan.buttons) {
      // Each button is written with both keys, even when its site or label is empty.
      OrderedJson button;
      button["site"] = b.site;
      button["label"] = b.label;
      buttons.push_back(std::move(button));
    }
    j["buttons"] = std::move(buttons);
  }
  return j;
}

OrderedJson ToJson(const Session& session) {
  OrderedJson j;
  j["session"] = session.id;
  if (!session.purpose.empty()) j["purpose"] = session.purpose;
  // The offset is taken for the end time itself, so an end past a daylight-saving change gets that
  // time's offset.
  j["until"] = FormatRfc3339Nano(ZonedTime{session.until, LocalOffsetSeconds(session.until)});
  if (session.files) j["files"] = true;
  if (session.plan) j["plan"] = ToJson(*session.plan);
  if (session.joined) j["joined"] = true;
  return j;
}

}  // namespace orvane::session
