# cmake -DBASE=dir -DFILES=a,b -DOUTPUT=out.cc -DNAMESPACE=ns -DFUNCTION=Name -P EmbedFiles.cmake
# Writes a source file whose function lists the files (paths relative to BASE) with their bytes.
string(REPLACE "," ";" FILES "${FILES}")
set(arrays "")
set(entries "")
set(n 0)
foreach(f IN LISTS FILES)
  file(READ "${BASE}/${f}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char k${n}[] = {${bytes}0x00};\n")
  string(APPEND entries "      {\"${f}\", {reinterpret_cast<const char*>(k${n}), sizeof(k${n}) - 1}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from the files of ${BASE}; do not edit.\n#include <string_view>\n#include <vector>\n\n"
  "#include \"desktop/embedded.h\"\n\nnamespace {\n${arrays}}\n\nnamespace ${NAMESPACE} {\n"
  "const std::vector<EmbeddedFile>& ${FUNCTION}() {\n"
  "  static const std::vector<EmbeddedFile> files = {\n${entries}  };\n  return files;\n}\n}\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
