# Writes OUTPUT: a C++ source holding each file of ASSETS as a string,
# looked up by its file name (panel_asset() in assets.h).
set(body "// Generated from station/serve/assets by embed_assets.cmake.\n#include \"assets.h\"\n\nnamespace station::serve {\nnamespace {\nconst Asset kAssets[] = {\n")
string(REPLACE "|" ";" ASSETS "${ASSETS}")
foreach(file ${ASSETS})
  get_filename_component(name ${file} NAME)
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" escaped "${hex}")
  # Every byte is a hex escape, so a line break of the file may end a
  # piece of the literal.
  string(REPLACE "\\x0a" "\\x0a\"\n    \"" escaped "${escaped}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(APPEND body "    {\"${name}\", std::string_view(\n    \"${escaped}\", ${size})},\n")
endforeach()
string(APPEND body "};\n}  // namespace\n\nconst Asset* panel_asset(std::string_view name) {\n    for (const auto& asset : kAssets) {\n        if (asset.name == name) return &asset;\n    }\n    return nullptr;\n}\n\n}  // namespace station::serve\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
