// Stands in for a newly released program in the update tests: the test serves this file as the
// new executable and starts it after the swap.
#include <cstdio>

int main() {
  std::puts("orvane-link 0.5.0");
  return 0;
}
