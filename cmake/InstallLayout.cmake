# Names of the installed layout, shared by the install rules
# (backends/gtk/data) and the Debian package (cmake/DebianPackage.cmake).
# The bundle keeps its layout because the program finds its resources and
# helpers from its own path. It lives in lib/lirano-music, not in the
# multiarch library folder GNUInstallDirs picks for /usr: it is the program's
# private tree, not a library.
include(GNUInstallDirs)
set(LIRANO_INSTALL_BUNDLE_PARENT "lib/lirano-music")
set(LIRANO_DESKTOP_ID "${LIRANO_BUNDLE_IDENTIFIER}.desktop")
# Where the AppStream data and the package point people and software
# centres; the screenshots published there are the ones in docs/screenshots.
set(LIRANO_HOMEPAGE_URL "https://downloads.tamsel.pro/lirano-music/" CACHE STRING "The product's home page")
set(LIRANO_SCREENSHOT_BASE_URL "https://downloads.tamsel.pro/lirano-music/screenshots" CACHE STRING
    "Where the files of docs/screenshots are published")
