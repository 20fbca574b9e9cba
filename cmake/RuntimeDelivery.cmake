# How the Node.js runtime reaches users (LIRANO_RUNTIME_DELIVERY):
#   in-bundle  the machine's Node.js is copied to Contents/Helpers/node (stripped
#              in a package build) and its
#              SHA-256 and size are written into the bundle's desktop.json
#              (node_delivery "bundle/v1", node_sha256, node_bytes); the shell
#              runs exactly that file or refuses to start the service.
#   separate   Contents/Helpers stays empty and desktop.json says
#              node_delivery "separate/v1": the runtime is provisioned on first
#              start from the embedded runtime plan.
# Included from the top CMakeLists.txt after Bundle.cmake; the same file runs
# as the build step (cmake -P) that lays the runtime into the bundle.

if(CMAKE_SCRIPT_MODE_FILE)
  set(helper "${CONTENTS}/Helpers/node")
  set(profile_out "${CONTENTS}/Resources/desktop.json")
  if(EXISTS "${PROFILE}")
    file(READ "${PROFILE}" profile)
  else()
    set(profile "{\"schema\": \"music.desktop-shell/v1\"}")
  endif()
  string(JSON kind ERROR_VARIABLE not_json TYPE "${profile}")
  if(not_json OR NOT kind STREQUAL "OBJECT")
    message(FATAL_ERROR "${PROFILE} is not a JSON object")
  endif()

  if(DELIVERY STREQUAL "in-bundle")
    file(REAL_PATH "${NODE}" node_file)
    if(NOT EXISTS "${node_file}" OR IS_DIRECTORY "${node_file}")
      message(FATAL_ERROR "in-bundle runtime delivery needs Node.js at ${NODE}")
    endif()
    file(MAKE_DIRECTORY "${CONTENTS}/Helpers")
    file(COPY_FILE "${node_file}" "${helper}" ONLY_IF_DIFFERENT)
    # A package carries no symbol tables; the digest below is of the stripped file.
    if(STRIP)
      execute_process(COMMAND "${STRIP}" --strip-unneeded --remove-section=.comment --remove-section=.note "${helper}"
                      RESULT_VARIABLE stripped)
      if(NOT stripped EQUAL 0)
        message(FATAL_ERROR "cannot strip ${helper}")
      endif()
    endif()
    file(CHMOD "${helper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
    file(SHA256 "${helper}" digest)
    file(SIZE "${helper}" bytes)
    string(JSON delivery ERROR_VARIABLE no_delivery GET "${profile}" node_delivery)
    if(no_delivery OR delivery STREQUAL "separate/v1")
      string(JSON profile SET "${profile}" node_delivery "\"bundle/v1\"")
    endif()
    string(JSON profile SET "${profile}" node_sha256 "\"${digest}\"")
    string(JSON profile SET "${profile}" node_bytes "${bytes}")
    # The runtime's licence travels with it, unless the resources bring their own.
    if(NOT EXISTS "${CONTENTS}/Resources/Node-LICENSE.txt" AND EXISTS "${NODE_LICENSE}")
      file(COPY_FILE "${NODE_LICENSE}" "${CONTENTS}/Resources/Node-LICENSE.txt")
    endif()
  else()
    file(REMOVE "${helper}")
    string(JSON profile SET "${profile}" node_delivery "\"separate/v1\"")
    string(JSON profile ERROR_VARIABLE ignored REMOVE "${profile}" node_sha256)
    string(JSON profile ERROR_VARIABLE ignored REMOVE "${profile}" node_bytes)
  endif()
  # Written beside and renamed, so the shell never reads half a profile.
  file(WRITE "${profile_out}.tmp" "${profile}\n")
  file(RENAME "${profile_out}.tmp" "${profile_out}")
  return()
endif()

if(NOT LIRANO_RUNTIME_DELIVERY MATCHES "^(in-bundle|separate)$")
  message(FATAL_ERROR "LIRANO_RUNTIME_DELIVERY must be in-bundle or separate, not '${LIRANO_RUNTIME_DELIVERY}'")
endif()
set(LIRANO_RUNTIME_NODE "/usr/bin/node" CACHE FILEPATH "The Node.js executable an in-bundle build carries")
set(LIRANO_RUNTIME_NODE_LICENSE "/usr/share/doc/nodejs/LICENSE" CACHE FILEPATH "Its licence text")

set(strip_runtime "")
if(LIRANO_PACKAGE_BUILD)
  set(strip_runtime ${CMAKE_STRIP})
endif()
# Runs after the resources are copied, so the generated desktop.json replaces the source one.
add_custom_command(TARGET lirano_bundle POST_BUILD
  COMMAND ${CMAKE_COMMAND}
    -DDELIVERY=${LIRANO_RUNTIME_DELIVERY}
    -DSTRIP=${strip_runtime}
    -DNODE=${LIRANO_RUNTIME_NODE}
    -DNODE_LICENSE=${LIRANO_RUNTIME_NODE_LICENSE}
    -DCONTENTS=${LIRANO_CONTENTS}
    -DPROFILE=${PROJECT_SOURCE_DIR}/resources/desktop.json
    -P ${CMAKE_CURRENT_LIST_DIR}/RuntimeDelivery.cmake
  COMMENT "Runtime delivery: ${LIRANO_RUNTIME_DELIVERY}"
  VERBATIM)
