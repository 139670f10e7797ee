# Folders shared by several components keep each component's targets in a
# .cmake fragment of its own, in the folder or one level down.
macro(zel_include_fragments)
  file(GLOB zel_fragments CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake ${CMAKE_CURRENT_SOURCE_DIR}/*/*.cmake)
  list(SORT zel_fragments)
  foreach(fragment ${zel_fragments})
    include(${fragment})
  endforeach()
endmacro()
