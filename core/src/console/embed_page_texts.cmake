# Build step: writes a C++ source holding one file (the page's i18n.js) as a byte array, for the
# console's English rendering of the core's texts (console/console_texts.cpp).
#   cmake -DINPUT=src/i18n.js -DOUTPUT=page_i18n.cpp -P embed_page_texts.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
     "// Made from ${INPUT} at build time; not to be edited.\n"
     "#include <cstddef>\n"
     "namespace tavelle::console {\n"
     "extern const unsigned char kPageI18n[];\n"
     "extern const std::size_t kPageI18nSize;\n"
     "const unsigned char kPageI18n[] = {${bytes}0x00};\n"
     "const std::size_t kPageI18nSize = sizeof kPageI18n - 1;\n"
     "}  // namespace tavelle::console\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
