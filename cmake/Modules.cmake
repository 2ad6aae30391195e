# zunavo_module(NAME [DEPENDS module...] [LINKS target...])
#
# Builds src/NAME/*.cpp into the static library zn_NAME, linked to the modules it depends on.
# Its include root (build/module-includes/NAME) holds links to src/NAME and to the folders of
# every module it depends on, directly or not, and nothing else: `#include "other/x.h"` of a
# module NAME does not depend on fails to compile.
function(zunavo_module name)
  cmake_parse_arguments(M "" "" "DEPENDS;LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  add_library(zn_${name} STATIC ${sources})

  set(closure ${name})
  foreach(dep IN LISTS M_DEPENDS)
    if(NOT TARGET zn_${dep})
      message(FATAL_ERROR "module ${name}: ${dep} must be declared before it")
    endif()
    get_property(dep_closure GLOBAL PROPERTY ZUNAVO_MODULE_CLOSURE_${dep})
    list(APPEND closure ${dep_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set_property(GLOBAL PROPERTY ZUNAVO_MODULE_CLOSURE_${name} ${closure})

  set(root ${CMAKE_BINARY_DIR}/module-includes/${name})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(m IN LISTS closure)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${m} ${root}/${m} SYMBOLIC)
  endforeach()
  # PRIVATE: a module's headers are found by its dependents through their own roots.
  target_include_directories(zn_${name} PRIVATE ${root})

  list(TRANSFORM M_DEPENDS PREPEND zn_)
  target_link_libraries(zn_${name} PUBLIC ${M_DEPENDS} ${M_LINKS})
endfunction()
