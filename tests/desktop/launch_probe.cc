// A second launch for the single-instance test: exits with 3 when the running copy was found
// and told, 0 when it became a copy of its own, 1 on any other error.
#include <iostream>

#include "desktop/shell.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto app = orvane::desktop::CreateApp({.name = "probe", .single_instance_id = argv[1]});
  if (app) return 0;
  if (app.error().Is(orvane::desktop::ErrAlreadyRunning)) return 3;
  std::cerr << app.error().text() << "\n";
  return 1;
}
