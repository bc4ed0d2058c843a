# cmake -DINPUT=<file> -DOUTPUT=<source> -DNAME=<function> -P embed_file.cmake
# Writes a C++ source whose function qv::server::embedded::<NAME>() returns the bytes of the
# file, so data the server ships stays a data file and still needs nothing at run time.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
get_filename_component(source_name "${INPUT}" NAME)
# A final 0 keeps the array non-empty for an empty file; it is not part of the bytes.
file(WRITE "${OUTPUT}.new"
  "// Generated from ${source_name} by embed_file.cmake: edit that file, not this one.\n"
  "#include <string_view>\n"
  "\n"
  "namespace qv::server::embedded {\n"
  "namespace {\n"
  "const unsigned char kBytes[] = {\n"
  "    ${bytes}0x00};\n"
  "} // namespace\n"
  "\n"
  "std::string_view ${NAME}() {\n"
  "    return {reinterpret_cast<const char*>(kBytes), sizeof kBytes - 1};\n"
  "}\n"
  "\n"
  "} // namespace qv::server::embedded\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
