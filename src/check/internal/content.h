// What a document's content gives away: a program behind a document's name, or a macro
// project inside an Office file whose name promises none.
#pragma once

#include <string>
#include <string_view>

namespace orvane::check {

// Whether the first bytes are a program's: "MZ" (Windows), "#!" (scripts), or ELF, Mach-O
// universal, 64-bit Mach-O in either byte order. Data shorter than two bytes is no program.
bool ProgramSignature(std::string_view first_bytes);

// Whether the regular file at `path` starts like a program. Anything that cannot be opened
// and read as a regular file (gone, unreadable, a pipe, a device) does not.
bool StartsLikeProgram(const std::string& path);

// Whether the Office file at `path` holds a macro project ("vbaProject.bin" in any case).
// Files over 50 MiB and files that are no ZIP archive do not.
bool HoldsMacroProject(const std::string& path);

}  // namespace orvane::check
