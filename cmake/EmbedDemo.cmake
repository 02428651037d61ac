# Writes OUT, a C++ source that holds the demo unit's two files as they are
# in tools/demo/ (the files are kept once; the host embeds them).
#   cmake -DUNIT=demo.ini -DSIM=demo-sim.ini -DOUT=DemoFiles.cpp -P EmbedDemo.cmake
file(READ "${UNIT}" unit)
file(READ "${SIM}" sim)
foreach(text unit sim)
  string(FIND "${${text}}" ")QXSMDEMO\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "a demo file holds the text that ends the embedded literal")
  endif()
endforeach()
set(out "// Generated from tools/demo/ by cmake/EmbedDemo.cmake; edit those files.
#include \"host/HostCli.h\"

namespace qxhost {

const char* DemoUnitIni() {
    return R\"QXSMDEMO(${unit})QXSMDEMO\";
}

const char* DemoSimIni() {
    return R\"QXSMDEMO(${sim})QXSMDEMO\";
}

}  // namespace qxhost
")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL out)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${out}")
