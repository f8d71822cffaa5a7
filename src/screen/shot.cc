#include "screen/shot.h"

namespace orvane::screen {

OrderedJson ToJson(const Shot& shot) {
  OrderedJson out = OrderedJson::object();
  out["image"] = shot.image;
  out["mime"] = shot.mime;
  out["width"] = shot.width;
  out["height"] = shot.height;
  return out;
}

}  // namespace orvane::screen
