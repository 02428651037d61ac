# qxsm_layer(LAYER NAME=FOLDER ...): an include root of the build holding
# only the named folders of the source tree (QXSM_ROOT, else the project's
# source folder), as symbolic links: a target that includes from it cannot
# reach any other folder.
function(qxsm_layer layer)
  set(src ${CMAKE_SOURCE_DIR})
  if(QXSM_ROOT)
    set(src ${QXSM_ROOT})
  endif()
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(MAKE_DIRECTORY ${root})
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" parts ${pair})
    list(GET parts 0 name)
    list(GET parts 1 target)
    if(NOT EXISTS ${root}/${name})
      file(CREATE_LINK ${src}/${target} ${root}/${name} SYMBOLIC)
    endif()
  endforeach()
endfunction()
