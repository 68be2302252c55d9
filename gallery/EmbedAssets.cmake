# Turns the gallery's asset files into one C++ header of constants, run at
# build time:
#   cmake -DOUTPUT=Assets.h -DASSETS="a/gallery.css|a/levels.js" -P EmbedAssets.cmake
# Each file becomes `inline constexpr std::string_view kNameExt`, named after
# the file (gallery.css: kGalleryCss, levels.js: kLevelsJs), its bytes
# exactly as they are, so that a site does not change when the assets move.
# A slot is written {{NAME}} (capitals, digits, '_'); the code that fills an
# asset states its slots beside it (Template.h), checked while it compiles.

if(NOT OUTPUT OR NOT ASSETS)
  message(FATAL_ERROR "EmbedAssets.cmake needs OUTPUT and ASSETS")
endif()

string(REPLACE "|" ";" ASSETS "${ASSETS}")
set(text "// Made by gallery/EmbedAssets.cmake from gallery/assets/; do not edit.\n\n")
string(APPEND text "#pragma once\n\n#include <string_view>\n\nnamespace GalleryAssets {\n")
foreach(asset IN LISTS ASSETS)
  if(NOT EXISTS "${asset}")
    message(FATAL_ERROR "gallery asset ${asset} is missing")
  endif()
  get_filename_component(file "${asset}" NAME)
  string(REGEX REPLACE "[^A-Za-z0-9]+" ";" words "${file}")
  set(name "k")
  foreach(word IN LISTS words)
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND name "${first}${rest}")
  endforeach()
  file(READ "${asset}" hex HEX)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 0)
    message(FATAL_ERROR "gallery asset ${asset} is empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  math(EXPR count "${digits} / 2")
  string(APPEND text "\n// ${file}\ninline constexpr char ${name}Bytes[${count}] = {${bytes}};\n")
  string(APPEND text "inline constexpr std::string_view ${name}{${name}Bytes, ${count}};\n")
endforeach()
string(APPEND text "\n}  // namespace GalleryAssets\n")
file(WRITE "${OUTPUT}" "${text}")
