// The name rules of the check: the extension tables, the reasons in the words the person
// reads, and the tests on a file's name alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::check {

// Extension tables (lower case, no dot).
bool WindowsProgram(std::string_view ext);
bool MacProgram(std::string_view ext);
bool LinuxProgram(std::string_view ext);
bool AnyProgram(std::string_view ext);  // Windows or macOS
bool MacroExt(std::string_view ext);
bool OfficeExt(std::string_view ext);
bool HarmlessExt(std::string_view ext);

namespace reason {
inline constexpr char kApp[] = "an app";
inline constexpr char kHiddenCharacters[] =
    "a name with hidden right-to-left characters that disguise its real extension";
inline constexpr char kProgram[] = "a program or script";
inline constexpr char kMacros[] = "an Office file with macros";
inline constexpr char kHiddenMacros[] =
    "an Office file with macros inside, under a name that hides them";
inline constexpr char kUnsigned[] = "no publisher signature";
inline constexpr char kDownloaded[] = "downloaded from the internet";
std::string Disguised(std::string_view looks_like, std::string_view is);
std::string ProgramInside(std::string_view named_like);
}  // namespace reason

// Whether the name holds a character that turns the direction of the text around it, which
// can make "exe.pdf" of "\u202Efdp.exe" show.
bool HidesExtension(std::string_view name);

// The disguised-name reason for a lower-case name like "invoice.pdf.exe": a harmless
// extension followed by a program extension.
std::optional<std::string> DisguisedName(std::string_view lower_name);

// The text after the last "." of a name, empty without one.
std::string_view ExtOf(std::string_view name);

// The extension of a path's last component, lower-cased as the rest of the program lowers
// names (LowerText).
std::string LowerExt(std::string_view path);

// The nearest folder above the file whose name has the extension ".app" in any case; empty
// when there is none.
std::string_view BundleOf(std::string_view path);

}  // namespace orvane::check
