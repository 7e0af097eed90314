# cmake -DINPUT=<file> -DOUTPUT=<cpp> -P embed_file.cmake
# Writes the bytes of INPUT as corvane::detect::embedded::crf_model_json, a
# char array followed by a terminating zero, and its size without that zero.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# One line per 32 bytes keeps the generated file readable by tools.
string(REGEX REPLACE "(('[^']*',){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated from crf_model.json; do not edit.\n#include <cstddef>\n"
"namespace corvane::detect::embedded {\n"
"extern const char crf_model_json[];\nextern const std::size_t crf_model_json_size;\n"
"const char crf_model_json[] = {\n${bytes}'\\0'};\n"
"const std::size_t crf_model_json_size = ${size};\n"
"}  // namespace corvane::detect::embedded\n")
