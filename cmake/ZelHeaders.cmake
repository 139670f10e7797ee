# zel_headers(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...)
# Makes the headers of each folder (a path from the repository root; its
# subfolders are not included) reachable under their root-relative names,
# "zelcore/QThreadWrapper.h", for the target and, unless PRIVATE, for those that
# link it. The target gets an include folder of its own in the build tree,
# include/<target>/, holding one link per header at the header's own path, and
# only that folder is added: nothing exports the repository root.
function(zel_headers target scope)
  set(stage ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${stage})
  foreach(folder ${ARGN})
    file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    file(MAKE_DIRECTORY ${stage}/${folder})
    foreach(header ${headers})
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${stage}/${folder}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  target_include_directories(${target} ${scope} ${stage})
endfunction()

# zel_own_headers(<target>)
# The headers beside the target's own sources, for the target alone: tests and
# programs reach the helpers next to them by their root-relative names.
function(zel_own_headers target)
  get_target_property(sources ${target} SOURCES)
  set(folders "")
  foreach(source ${sources})
    if(source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(dir ${path} DIRECTORY)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
    string(FIND "${dir}/" "${CMAKE_BINARY_DIR}/" in_build)
    if(in_build EQUAL -1 AND NOT folder MATCHES "^\\.\\.")
      list(APPEND folders ${folder})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  zel_headers(${target} PRIVATE ${folders})
endfunction()
