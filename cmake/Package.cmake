# Debian packages of the build, made by CPack's DEB generator from the
# install components (scripts/package.sh runs it):
#   libqxsm1     lib   the library, libqxsm.so.1 (its soname) and the file it names
#   libqxsm-dev  dev   the host headers (qxPub/), the host kit (hostkit/,
#                      libqxsm_hostkit.a), libqxsm.so, qxsm.pc and qxsm-hostkit.pc
#   qxsm-host    host  the reference host, its systemd unit and its user
#   qxsm-sim     sim   the device simulator
# The packages install below /usr: they come from a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr, whose library folder is Debian's multiarch
# one (lib/x86_64-linux-gnu, lib/arm-linux-gnueabihf).  A cross build's
# toolchain file names its Debian architecture (QXSM_DEB_ARCH, see
# cmake/armhf.cmake); otherwise dpkg says the build machine's.

set(QXSM_DEB_DIR ${CMAKE_SOURCE_DIR}/packaging/debian)
set(QXSM_DEB_MAINTAINER "libqxsm maintainers <maintainers@users.noreply.c-seed-fb6a226e.example>"
    CACHE STRING "Maintainer field of the Debian packages")

# The packages' changelog is the version's record: its newest entry must be
# this version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QXSM_DEB_DIR}/changelog)
file(STRINGS ${QXSM_DEB_DIR}/changelog QXSM_DEB_TOP LIMIT_COUNT 1)
string(REPLACE "." "\\." QXSM_DEB_VERSION_RE "${PROJECT_VERSION}")
if(NOT QXSM_DEB_TOP MATCHES "^libqxsm \\(${QXSM_DEB_VERSION_RE}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog: the newest entry (${QXSM_DEB_TOP}) "
                      "is not version ${PROJECT_VERSION}: add an entry for it")
endif()
# Compressed as Debian's documentation is: gzip -9, without name and time, so
# that every build and architecture gives the same bytes.
set(QXSM_DEB_CHANGELOG ${CMAKE_BINARY_DIR}/deb/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deb)
execute_process(COMMAND gzip -9nc ${QXSM_DEB_DIR}/changelog OUTPUT_FILE ${QXSM_DEB_CHANGELOG}
                RESULT_VARIABLE QXSM_DEB_GZIP)
if(NOT QXSM_DEB_GZIP EQUAL 0)
  message(FATAL_ERROR "gzip of packaging/debian/changelog failed (${QXSM_DEB_GZIP})")
endif()

# Component, package name, section, summary and description of each package.
set(QXSM_DEB_PACKAGES lib dev host sim)
set(QXSM_DEB_lib_NAME libqxsm${PROJECT_VERSION_MAJOR})
set(QXSM_DEB_lib_SECTION libs)
set(QXSM_DEB_lib_DESCRIPTION "device-driver library of an equipment-room monitoring unit
The library a monitoring unit's host application loads (libqxsm.so.1). It
polls the room's field devices over the host's serial channels: power meters
and breaker monitors, UPSs, air conditioners, temperature, humidity, gas and
leak sensors, transformer temperature controllers, dry contacts, cameras and
door access controllers (Modbus RTU and TCP, and the devices' own
protocols). It decodes their answers and stores state, values, a one-line
brief and history in the host's SQLite databases, and drives GSM and CDMA
modems, alarm units, a serial display and the unit's relays for alarm
notification.")
set(QXSM_DEB_dev_NAME libqxsm-dev)
set(QXSM_DEB_dev_SECTION libdevel)
set(QXSM_DEB_dev_DESCRIPTION "development files of libqxsm, the monitoring unit's driver library
What a host application of libqxsm is built with: the host contract (the
headers in /usr/include/qxPub/: the module interface, the device record, the
channel and database interfaces, the exports), the host kit (a SQLite
database, termios and TCP channels and the host tables, as the static
library libqxsm_hostkit.a with its headers in /usr/include/hostkit/) and the
pkg-config files qxsm.pc and qxsm-hostkit.pc.")
set(QXSM_DEB_host_NAME qxsm-host)
set(QXSM_DEB_host_SECTION misc)
set(QXSM_DEB_host_DESCRIPTION "reference host of libqxsm: runs a monitoring unit as a service
qxsm-host loads libqxsm.so.1 and runs a monitoring unit from an INI file over
serial ports, serial device servers and SQLite: it polls every device, checks
the limits, stores the results and shows each cycle as a table or as JSON
lines. The package runs it as the systemd service qxsm-host.service, as the
system user qxsm (in group dialout), on the unit described by
/etc/qxsm-host/unit.ini; an example is in
/usr/share/doc/qxsm-host/examples/. `qxsm-host demo` runs a demonstration
unit on simulated devices.")
set(QXSM_DEB_sim_NAME qxsm-sim)
set(QXSM_DEB_sim_SECTION misc)
set(QXSM_DEB_sim_DESCRIPTION "device simulator for the field devices of libqxsm
qxsm-sim emulates the monitoring unit's field devices (sensors, meters, UPSs,
air conditioners, digital I/O, modems, a camera, a door controller) on
pseudo-terminals and TCP ports, each speaking its real protocol, so that a
host and the library run without hardware. Faults, value changes and
protocol errors are set from its console.")

foreach(comp IN LISTS QXSM_DEB_PACKAGES)
  string(TOUPPER ${comp} COMP)
  set(CPACK_DEBIAN_${COMP}_PACKAGE_NAME ${QXSM_DEB_${comp}_NAME})
  set(CPACK_DEBIAN_${COMP}_PACKAGE_SECTION ${QXSM_DEB_${comp}_SECTION})
  set(CPACK_COMPONENT_${COMP}_DESCRIPTION "${QXSM_DEB_${comp}_DESCRIPTION}")
  # Every package's copyright and changelog, in its own documentation folder
  # (a component's install only: a plain `cmake --install` leaves them out).
  install(FILES ${QXSM_DEB_DIR}/copyright ${QXSM_DEB_CHANGELOG}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${QXSM_DEB_${comp}_NAME}
          COMPONENT ${comp} EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME libqxsm)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QXSM_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QXSM_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE libqxsm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${QXSM_DEB_PACKAGES})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Run-time dependencies from the binaries (dpkg-shlibdeps); the library's
# shlibs file lets other packages depend on it by its soname.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Between the packages: exactly this version of the library (the host reaches
# it with dlopen, which dpkg-shlibdeps cannot see).
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_COMPONENT_HOST_DEPENDS lib)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libsqlite3-dev")
# systemd-sysusers makes the service's user (postinst).
set(CPACK_DEBIAN_HOST_PACKAGE_DEPENDS "systemd | systemd-standalone-sysusers")
# The ldconfig trigger instead of CPack's own scripts, which call ldconfig.
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA
    ${QXSM_DEB_DIR}/libqxsm1/triggers ${QXSM_DEB_DIR}/libqxsm1/postinst ${QXSM_DEB_DIR}/libqxsm1/postrm)
set(CPACK_DEBIAN_HOST_PACKAGE_CONTROL_EXTRA
    ${QXSM_DEB_DIR}/qxsm-host/postinst ${QXSM_DEB_DIR}/qxsm-host/prerm ${QXSM_DEB_DIR}/qxsm-host/postrm)
if(QXSM_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${QXSM_DEB_ARCH})
endif()
include(CPack)
