/*
 * Classifies file names by their extensions: per-platform tables of program and script types,
 * macro and Office documents, and harmless kinds, plus checks for names that hide or fake their
 * real extension. Extensions are compared lower case and without the dot, as LowerExt produces
 * them, so callers must lower them first. DisguisedName builds its text with the reason helpers.
 */
#include "check/internal/rules.h"

#include <algorithm>
#include <iterator>

#include "base/path.h"
#include "base/text.h"

namespace orvane::check {

namespace {

constexpr std::string_view kWindowsPrograms[] = {"exe", "msi", "bat", "cmd", "ps1", "vbs",
                                                 "js",  "jse", "scr", "com", "pif", "lnk"};
constexpr std::string_view kMacPrograms[] = {"pkg",  "dmg",         "sh",       "command",
                                             "scpt", "applescript", "terminal", "jar"};
// What starts a program on a Linux desktop with a click: shell scripts, self-extracting
// installers and portable apps, packages, launchers and Java archives.
constexpr std::string_view kLinuxPrograms[] = {"sh",  "run", "bin", "appimage",
                                               "deb", "rpm", "jar", "desktop"};
constexpr std::string_view kMacros[] = {"docm", "xlsm", "pptm", "dotm", "xltm", "potm"};
constexpr std::string_view kOffice[] = {"docx", "xlsx", "pptx"};
constexpr std::string_view kHarmless[] = {
    "pdf", "doc", "docx", "xls",  "xlsx", "ppt", "pptx", "txt", "rtf", "odt", "csv", "jpg", "jpeg",
    "png", "gif", "heic", "webp", "bmp",  "tif", "tiff", "mp3", "mp4", "mov", "wav", "zip"};

template <size_t N>
bool In(const std::string_view (&table)[N], std::string_view ext) {
  return std::find(std::begin(table), std::end(table), ext) != std::end(table);
}

}  // namespace

bool WindowsProgram(std::string_view ext) { return In(kWindowsPrograms, ext); }
bool MacProgram(std::string_view ext) { return In(kMacPrograms, ext); }
bool LinuxProgram(std::string_view ext) { return In(kLinuxPrograms, ext); }
// Covers only the Windows and macOS tables; Linux program extensions do not count here.
bool AnyProgram(std::string_view ext) { return WindowsProgram(ext) || MacProgram(ext); }
bool MacroExt(std::string_view ext) { return In(kMacros, ext); }
bool OfficeExt(std::string_view ext) { return In(kOffice, ext); }
bool HarmlessExt(std::string_view ext) { return In(kHarmless, ext); }

namespace reason {

std::string Disguised(std::string_view looks_like, std::string_view is) {
  return "a disguised name: it looks like a ." + std::string(looks_like) + " but is a ." +
         std::string(is);
}

std::string ProgramInside(std::string_view named_like) {
  return "named like a ." + std::string(named_like) + " but contains a program";
}

}  // namespace reason

bool HidesExtension(std::string_view name) {
  for (size_t i = 0; i < name.size();) {
    DecodedRune d = DecodeRune(name.substr(i));
    char32_t r = d.rune;
    // These are the Unicode bidirectional embedding, override and isolate controls, which can make
    // a name display in a different order than it is stored, so a trailing extension may appear
    // somewhere else.
    if ((r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069)) return true;
    i += d.size;
  }
  return false;
}

std::optional<std::string> DisguisedName(std::string_view lower_name) {
  size_t last = lower_name.rfind('.');
  // A leading dot alone, as in ".exe", is no extension pair; this check also keeps last - 1 below
  // from wrapping.
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  size_t before = lower_name.rfind('.', last - 1);
  // At least three parts: something, the harmless extension, the program extension.
  if (before == std::string_view::npos) return std::nullopt;
  // For "invoice.pdf.exe", last is 11 and before is 7, giving is "exe" and looks_like "pdf", which
  // match both tables.
  std::string_view is = lower_name.substr(last + 1);
  std::string_view looks_like = lower_name.substr(before + 1, last - before - 1);
  if (!AnyProgram(is) || !HarmlessExt(looks_like)) return std::nullopt;
  return reason::Disguised(looks_like, is);
}

std::string_view ExtOf(std::string_view name) {
  std::string_view ext = Extension(name);
  // Extension's result starts with the dot, which is dropped here so results match the tables.
  return ext.empty() ? ext : ext.substr(1);
}

std::string LowerExt(std::string_view path) { return LowerText(ExtOf(BaseName(path))); }

std::string_view BundleOf(std::string_view path) {
  size_t end = path.rfind('/');  // the file's own name is no folder above it
  // Walks outward one folder at a time: for "/Apps/X.app/Contents/MacOS/x" it tries MacOS, then
  // Contents, then X.app, and returns "/Apps/X.app"; with no .app folder the view is empty.
  while (end != std::string_view::npos && end > 0) {
    size_t start = path.rfind('/', end - 1);
    std::string_view name = path.substr(start + 1, end - start - 1);
    if (LowerText(ExtOf(name)) == "app") return path.substr(0, end);
    // A relative path's outermost folder has been tried once start runs past the beginning.
    if (start == std::string_view::npos) break;
    end = start;
  }
  return {};
}

}  // namespace orvane::check
