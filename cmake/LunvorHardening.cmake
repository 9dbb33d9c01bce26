# Debian's hardening flags for every program this tree builds, the packaged
# lunvor-desktop included: fortified libc calls (_FORTIFY_SOURCE), the stack
# protector, a read-only relocation table resolved at start (relro, bind-now)
# and, through the compiler's default, a position-independent executable. The
# program parses web and network input, so it carries the distribution's
# standard protections in every build, not only in the package's.
#
# The flags come from dpkg-buildflags with every hardening feature on; its
# optimisation and debug flags are left to the build type, and its
# file-prefix map (made for the directory it runs in) to the project's own.
# -DLUNVOR_HARDENING=OFF builds without them (to measure what they cost).
option(LUNVOR_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ON)

if(LUNVOR_HARDENING)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    # _FORTIFY_SOURCE needs optimisation and warns without it.
    message(STATUS "Hardening flags: not used in a Debug build")
    return()
  endif()
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  set(hardening_env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      "DEB_CPPFLAGS_MAINT_STRIP=" "DEB_CXXFLAGS_MAINT_STRIP=-g -O2" "DEB_CFLAGS_MAINT_STRIP=-g -O2")
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env ${hardening_env} ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-ffile-prefix-map=")
    set(hardening_${kind} ${flags})
  endforeach()
  add_compile_options(${hardening_CPPFLAGS}
                      "$<$<COMPILE_LANGUAGE:C>:${hardening_CFLAGS}>"
                      "$<$<COMPILE_LANGUAGE:CXX>:${hardening_CXXFLAGS}>")
  add_link_options(${hardening_LDFLAGS})
  list(JOIN hardening_CPPFLAGS " " shown_cpp)
  list(JOIN hardening_CXXFLAGS " " shown_cxx)
  list(JOIN hardening_LDFLAGS " " shown_ld)
  message(STATUS "Hardening flags: ${shown_cpp} ${shown_cxx} ${shown_ld}")
endif()
