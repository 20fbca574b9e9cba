# The Debian package, made by CPack's DEB generator from the install rules
# (scripts/package runs it on a release build of its own). The version is the
# project's; the Depends are what dpkg-shlibdeps finds for every ELF file in
# the package, plus what the program and its web engine load or run beyond
# their linked libraries (docs/PACKAGING.md says why each one is there).

set(LIRANO_PACKAGE_MAINTAINER "Tamsel <lirano-music@tamsel.pro>" CACHE STRING "The package's Maintainer field")
execute_process(COMMAND date -u -R -d "${LIRANO_RELEASE_DATE}"
  OUTPUT_VARIABLE LIRANO_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE dated)
if(NOT dated EQUAL 0)
  message(FATAL_ERROR "LIRANO_RELEASE_DATE '${LIRANO_RELEASE_DATE}' is not a date")
endif()

# Debian's documentation of the package: its copyright and, as a native
# package, its changelog (compressed at build time, as policy wants).
set(LIRANO_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/lirano-music)
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${CMAKE_BINARY_DIR}/packaging/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nc ${CMAKE_BINARY_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(lirano_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${LIRANO_PACKAGE_DOC_DIR})

# The bundle carries exactly the official Node.js build its runtime plan pins
# (scripts/pinned-node), byte for byte: it is not stripped, since that would
# change the digest the shell checks, and it carries its own zlib (what
# lintian calls an embedded library). The package says so instead of
# pretending otherwise.
set(overrides "")
if(LIRANO_RUNTIME_DELIVERY STREQUAL "in-bundle")
  string(REGEX REPLACE "^/" "" prefix "${CMAKE_INSTALL_PREFIX}/")
  set(node "${prefix}${LIRANO_INSTALL_BUNDLE_PARENT}/${LIRANO_BUNDLE_NAME}/Contents/Helpers/node")
  string(APPEND overrides "lirano-music: unstripped-binary-or-object [${node}]\n")
  execute_process(COMMAND readelf --dynamic "${LIRANO_RUNTIME_NODE}" OUTPUT_VARIABLE node_dynamic ERROR_QUIET)
  if(NOT node_dynamic MATCHES "\\[(libz|libnode)\\.so")
    string(APPEND overrides "lirano-music: embedded-library zlib [${node}]\n")
  endif()
endif()
if(overrides)
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/lintian-overrides "${overrides}")
  install(FILES ${CMAKE_BINARY_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME lirano-music)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lirano-music)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Tamsel)
set(CPACK_PACKAGE_CONTACT "${LIRANO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/cpack)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Staged through DESTDIR, so the install rules see the real prefix (the
# desktop entry's Exec is written from it).
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "create music on your own computer")
# The extended description; CPack indents it and marks the empty line.
set(CPACK_PACKAGE_DESCRIPTION "${LIRANO_PRODUCT_NAME} is a studio for making music on your own computer. A
local music service, bundled with its Node.js runtime, does the creative
work: models, render tasks, works and the workspace page, which the program
shows in its window on the loopback address.

Models are downloaded when needed, and works, tasks and recordings stay on
this computer. The program saves exported works where you choose, downloads
songs and videos with synchronised lyrics, records voice samples from the
microphone and shares prepared songbook audio with other applications.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LIRANO_HOMEPAGE_URL}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  # The runtime download and unpacking of the separate delivery (the bundle
  # carries its own Node.js otherwise).
  "curl"
  "tar (>= 1.34)"
  # libcurl and libcrypto: the program and its web engine module map them
  # on first use (dlopen), so no ELF file names them for dpkg-shlibdeps.
  "libcurl4"
  "libssl3"
  # The web engine's process sandbox.
  "bubblewrap"
  # Folder and save panels, and opening folders, through the desktop portal.
  "xdg-desktop-portal-gtk"
  # The voice recorder's elements (autoaudiosrc, level, wavenc; audioconvert,
  # audioresample) and the page's audio playback, plus one source for
  # autoaudiosrc to pick.
  "gstreamer1.0-plugins-good"
  "gstreamer1.0-plugins-base"
  "gstreamer1.0-pulseaudio | gstreamer1.0-pipewire | gstreamer1.0-alsa"
  # TLS and the system proxy settings for GIO (GProxyResolver).
  "glib-networking"
  # GTK draws its symbolic icons (folder panel, menus) from SVG files through
  # gdk-pixbuf's SVG loader.
  "librsvg2-common"
  # The web engine's renderer: Mesa's GL drivers, llvmpipe where there is no GPU.
  "libgl1-mesa-dri"
  # The native texts are Chinese by default.
  "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei | fonts-droid-fallback")
list(JOIN CPACK_DEBIAN_PACKAGE_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
include(CPack)
