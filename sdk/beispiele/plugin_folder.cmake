# Writes the plugin.json of an assembled plugin folder: the source manifest
# with only the run entries whose program the folder holds, so that
# `kxplugin check` passes for a folder built for one system (a Linux build
# has no bin/spindora.exe). Entries that name a bare program (found on the
# search path) are kept. The rest of the text stays as the author wrote it.
#
#   cmake -DSRC=<plugin.json> -DDIR=<plugin folder> -P plugin_folder.cmake
file(READ "${SRC}" text)
string(JSON run GET "${text}" run)
string(JSON count LENGTH "${run}")
set(kept 0)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  string(JSON key MEMBER "${run}" ${i})
  string(JSON program GET "${run}" ${key} 0)
  if(NOT program MATCHES "/" OR EXISTS "${DIR}/${program}")
    math(EXPR kept "${kept} + 1")
    continue()
  endif()
  # One entry per line, as the sample writes them.
  string(REGEX REPLACE "\n[ \t]*\"${key}\"[ \t]*:[ \t]*\\[[^]\n]*\\],?" "" text "${text}")
endforeach()
string(REGEX REPLACE ",(\n[ \t]*})" "\\1" text "${text}")
string(JSON check LENGTH "${text}" run)
if(NOT check EQUAL kept OR kept EQUAL 0)
  message(FATAL_ERROR "${SRC}: the folder ${DIR} holds no program of its run entries, or they are not one per line")
endif()
file(WRITE "${DIR}/plugin.json" "${text}")
