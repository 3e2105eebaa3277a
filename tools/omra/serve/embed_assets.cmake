# Writes a C++ source holding the bench page's files, so that the tool serves
# them without any file beside it. Called with -DOUT=file.cpp and
# -DFILES=url1=path1|url2=path2|...
string(REPLACE "|" ";" entries "${FILES}")
set(body "")
set(table "")
set(index 0)
foreach(entry IN LISTS entries)
  string(FIND "${entry}" "=" eq)
  string(SUBSTRING "${entry}" 0 ${eq} url)
  math(EXPR from "${eq} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "const char asset${index}[] = {${bytes} 0};\n")
  if(url MATCHES "\\.html$" OR url STREQUAL "/")
    set(type "text/html; charset=utf-8")
  elseif(url MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(url MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(url MATCHES "\\.svg$")
    set(type "image/svg+xml")
  elseif(url MATCHES "\\.json$")
    set(type "application/json")
  else()
    set(type "application/octet-stream")
  endif()
  string(APPEND table "    {\"${url}\", \"${type}\", {asset${index}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.tmp"
"// Made by embed_assets.cmake from the bench page's files.\n"
"#include \"assets.hpp\"\n\n"
"namespace omra::serve {\n\nnamespace {\n${body}}  // namespace\n\n"
"const std::vector<Asset> &pageAssets() {\n"
"    static const std::vector<Asset> assets = {\n${table}    };\n"
"    return assets;\n}\n\n}  // namespace omra::serve\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
