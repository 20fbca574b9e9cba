# Lays out the application bundle exactly as on macOS, so every path rule of
# the shell holds unchanged: Contents/{MacOS,Resources,Helpers,Info.plist}.
set(LIRANO_CONTENTS "${LIRANO_BUNDLE_DIR}/Contents")
configure_file(${PROJECT_SOURCE_DIR}/cmake/Info.plist.in ${LIRANO_CONTENTS}/Info.plist @ONLY)
file(MAKE_DIRECTORY ${LIRANO_CONTENTS}/MacOS ${LIRANO_CONTENTS}/Helpers ${LIRANO_CONTENTS}/Resources)

add_custom_target(lirano_bundle ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources ${LIRANO_CONTENTS}/Resources
  COMMENT "Copying resources into ${LIRANO_BUNDLE_NAME}"
  VERBATIM)

# Places a program inside the bundle's Contents/MacOS.
function(lirano_bundle_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LIRANO_CONTENTS}/MacOS)
  add_dependencies(${target} lirano_bundle)
endfunction()
