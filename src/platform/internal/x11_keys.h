// X key symbols for key names, modifier names and typed characters.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::platform {

// The keysym of a key name that screen::KeyCode accepts; 0 for any other name.
unsigned long X11KeysymOfKey(std::string_view name);

// The keysym of a modifier name that screen::IsModifier accepts; 0 for any other name.
unsigned long X11KeysymOfModifier(std::string_view name);

// The keysym that types `character`: Tab and Return for tab and line breaks, Latin-1 keysyms
// for Latin-1 characters, Unicode keysyms for the rest.
unsigned long X11KeysymOfCharacter(char32_t character);

}  // namespace orvane::platform
