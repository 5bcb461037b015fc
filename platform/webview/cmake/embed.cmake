# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DSYMBOL=<name> -P embed.cmake
# Writes a C++ source that holds the input file's bytes as `extern const char <SYMBOL>[]` (NUL
# terminated) and `extern const std::size_t <SYMBOL>Size` (without the NUL).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n\nnamespace zuvo::webview::detail {\n\nextern const char ${SYMBOL}[] = {\n  ${bytes}'\\0'};\nextern const std::size_t ${SYMBOL}Size = ${size};\n\n}  // namespace zuvo::webview::detail\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
