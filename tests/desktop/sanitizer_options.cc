// Sanitizer settings for the programs that run Qt WebEngine. Debian's page engine frees some
// of its own objects with a size that does not match their type, and at exit leaves
// allocations made by libraries it has already unloaded, which LeakSanitizer can neither name
// nor suppress. So these programs run without those two checks; every other check of
// AddressSanitizer and UndefinedBehaviorSanitizer stays on, and the desktop's plain code is
// leak-checked in its own suite. Without a sanitizer this function is never called.
extern "C" const char* __asan_default_options() {
  return "new_delete_type_mismatch=0:detect_leaks=0";
}
