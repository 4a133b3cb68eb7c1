# Compiles the page files of ui/ into the program: one generated source with their bytes, their
# content types and the SHA-256 digest (Base64) of each script, for the page's security policy.

function(_corvane_hex_to_base64 hex out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(LENGTH "${hex}" len)
  set(result "")
  set(i 0)
  while(i LESS len)
    math(EXPR remain "${len} - ${i}")
    if(remain GREATER_EQUAL 6)
      string(SUBSTRING "${hex}" ${i} 6 chunk)
      set(pad 0)
    elseif(remain EQUAL 4)
      string(SUBSTRING "${hex}" ${i} 4 chunk)
      set(chunk "${chunk}00")
      set(pad 1)
    else()
      string(SUBSTRING "${hex}" ${i} 2 chunk)
      set(chunk "${chunk}0000")
      set(pad 2)
    endif()
    math(EXPR v "0x${chunk}")
    foreach(shift 18 12 6 0)
      math(EXPR idx "(${v} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${idx} 1 c)
      string(APPEND result "${c}")
    endforeach()
    if(pad EQUAL 1)
      string(REGEX REPLACE ".$" "=" result "${result}")
    elseif(pad EQUAL 2)
      string(REGEX REPLACE "..$" "==" result "${result}")
    endif()
    math(EXPR i "${i} + 6")
  endwhile()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

set(_ui ${PROJECT_SOURCE_DIR}/ui)
set(_pages
  "/index.html|index.html|text/html"
  "/assets/index-DfqbTNC0.js|assets/index-DfqbTNC0.js|text/javascript"
  "/assets/index-PQIsulZS.css|assets/index-PQIsulZS.css|text/css")

set(_defs "")
set(_entries "")
set(_hashes "")
set(_n 0)
foreach(p IN LISTS _pages)
  string(REPLACE "|" ";" parts "${p}")
  list(GET parts 0 key)
  list(GET parts 1 file)
  list(GET parts 2 type)
  set(path ${_ui}/${file})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(READ ${path} hex HEX)
  file(SIZE ${path} size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND _defs "constexpr char kFile${_n}[] = {${bytes} 0};\n")
  set(is_page false)
  if(type STREQUAL "text/html")
    set(is_page true)
  endif()
  string(APPEND _entries "  a.files.emplace(\"${key}\", platform::Asset{\"${type}\", std::string_view(kFile${_n}, ${size}), ${is_page}});\n")
  if(type STREQUAL "text/javascript")
    file(SHA256 ${path} digest)
    _corvane_hex_to_base64(${digest} b64)
    string(APPEND _hashes "  a.script_hashes.push_back(\"'sha256-${b64}'\");\n")
  endif()
  math(EXPR _n "${_n} + 1")
endforeach()

set(CORVANE_PAGES_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_pages.cpp)
file(CONFIGURE OUTPUT ${CORVANE_PAGES_CPP} CONTENT "// Generated from ui/ at configure time. Do not edit.
#include \"src/pages.hpp\"

namespace corvane {
namespace {
${_defs}}  // namespace

platform::Assets embedded_pages() {
  platform::Assets a;
${_entries}${_hashes}  return a;
}

}  // namespace corvane
")
