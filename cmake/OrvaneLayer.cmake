# orvane_layer(NAME SOURCES ... DEPENDS ... [PCH family])
# One static library per layer. Every layer includes headers as "<layer>/file.h"
# from src/; which layers a layer may include is checked by the layering test.
# PCH names the precompiled-header family (cmake/OrvanePch.cmake); "layers" by default.
function(orvane_layer name)
  cmake_parse_arguments(ARG "" "PCH" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
  if(NOT ARG_PCH)
    set(ARG_PCH layers)
  endif()
  orvane_precompile(${name} ${ARG_PCH})
endfunction()
