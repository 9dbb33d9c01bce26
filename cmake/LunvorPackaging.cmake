# The packages of a release, made from the build tree by
# scripts/package-release (`make package`) out of two install components:
#   `system`    the Debian package lunvor-desktop_<version>_<arch>.deb (CPack):
#               the executable in /usr/bin, the desktop entry, the icons in the
#               hicolor theme, the AppStream metainfo, copyright and changelog;
#   `portable`  the archive lunvor-desktop_<version>_linux-<uname -m>.tar.gz:
#               one directory with the executable, the desktop entry, icons/,
#               INSTALL and VERSION, runnable from wherever it is unpacked.
#               VERSION holds the project version: the updater installs an
#               archive only when it names the version the manifest promised,
#               in the top folder of that version and of its own machine.

# The identifier and the product name, as the program carries them.
file(STRINGS ${CMAKE_SOURCE_DIR}/src/config/identity.h identity_lines
     REGEX "inline constexpr std::string_view k(Identifier|ProductName) = ")
foreach(line ${identity_lines})
  if(line MATCHES "k(Identifier|ProductName) = \"([^\"]+)\"")
    set(LUNVOR_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()
if(NOT LUNVOR_Identifier OR NOT LUNVOR_ProductName)
  message(FATAL_ERROR "identifier or product name not found in src/config/identity.h")
endif()
# The window's WM_CLASS instance name is the program name the shell sets
# (g_set_prgname), the package name; docks match StartupWMClass against it.
set(LUNVOR_WM_CLASS ${LUNVOR_PACKAGE_NAME})
set(LUNVOR_MAINTAINER "${LUNVOR_PACKAGE_AUTHORS} <packages@lunvorlabs.dev>")
execute_process(COMMAND uname -m OUTPUT_VARIABLE LUNVOR_MACHINE OUTPUT_STRIP_TRAILING_WHITESPACE)
# Dates in the changelog and the metainfo: the configure time, or
# SOURCE_DATE_EPOCH when set (string(TIMESTAMP) honours it).
string(TIMESTAMP LUNVOR_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP LUNVOR_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

set(packaging_dir ${CMAKE_SOURCE_DIR}/packaging)
# The long description: the Debian package's and the metainfo's.
file(READ ${packaging_dir}/description.txt LUNVOR_LONG_DESCRIPTION)
string(STRIP "${LUNVOR_LONG_DESCRIPTION}" LUNVOR_LONG_DESCRIPTION)
set(staged ${CMAKE_BINARY_DIR}/packaging)
set(desktop_file ${staged}/${LUNVOR_Identifier}.desktop)
set(metainfo_file ${staged}/${LUNVOR_Identifier}.metainfo.xml)
configure_file(${packaging_dir}/linux/app.desktop.in ${desktop_file} @ONLY)
configure_file(${packaging_dir}/linux/app.metainfo.xml.in ${metainfo_file} @ONLY)
configure_file(${packaging_dir}/linux/INSTALL.in ${staged}/INSTALL @ONLY)
file(CONFIGURE OUTPUT ${staged}/VERSION CONTENT "@PROJECT_VERSION@\n" @ONLY)
configure_file(${packaging_dir}/debian/changelog.in ${staged}/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${staged}/changelog COMMAND_ERROR_IS_FATAL ANY)

# Component `system`: the Debian package's tree under /usr. Component
# `portable`: the archive's directory, installed only by name.
install(TARGETS lunvor-desktop RUNTIME DESTINATION bin COMPONENT system)
install(FILES ${desktop_file} DESTINATION share/applications COMPONENT system)
install(FILES ${metainfo_file} DESTINATION share/metainfo COMPONENT system)
install(FILES ${packaging_dir}/debian/copyright ${staged}/changelog.gz
        DESTINATION share/doc/${LUNVOR_PACKAGE_NAME} COMPONENT system)
install(TARGETS lunvor-desktop RUNTIME DESTINATION . COMPONENT portable EXCLUDE_FROM_ALL)
install(FILES ${desktop_file} ${staged}/INSTALL ${staged}/VERSION DESTINATION .
        COMPONENT portable EXCLUDE_FROM_ALL)
# The icon files, each with its place in the hicolor theme.
foreach(icon 32x32.png:32x32 128x128.png:128x128 128x128@2x.png:128x128@2)
  string(REPLACE ":" ";" icon ${icon})
  list(GET icon 0 file)
  list(GET icon 1 theme_dir)
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${file}
          DESTINATION share/icons/hicolor/${theme_dir}/apps
          RENAME ${LUNVOR_Identifier}.png COMPONENT system)
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${file} DESTINATION icons
          COMPONENT portable EXCLUDE_FROM_ALL)
endforeach()

set(CPACK_PACKAGE_NAME ${LUNVOR_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR ${LUNVOR_PACKAGE_AUTHORS})
set(CPACK_PACKAGE_CONTACT ${LUNVOR_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_PACKAGE_DESCRIPTION ${LUNVOR_LONG_DESCRIPTION})
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_THREADS 0)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LUNVOR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)

# `packages`: the release's files in build/packages (scripts/package-release;
# the signature and latest.json only with MINISIGN_KEY, and a build whose
# version is not the tag v* of the checked-out commit is refused).
# The manifest's addresses default to the version's release page on the code
# host, from where the updater's endpoint (.../releases/latest/download/) serves.
set(LUNVOR_RELEASE_BASE_URL "" CACHE STRING
    "Base address of a release's files (default: the version's release page)")
set(release_base_url ${LUNVOR_RELEASE_BASE_URL})
if(NOT release_base_url)
  set(release_base_url ${PROJECT_HOMEPAGE_URL}/releases/download/v${PROJECT_VERSION})
endif()
add_custom_target(packages
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/package-release --build ${CMAKE_BINARY_DIR}
          --version ${PROJECT_VERSION} --base-url ${release_base_url}
  DEPENDS lunvor-desktop
  USES_TERMINAL VERBATIM)
