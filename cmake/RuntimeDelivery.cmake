# How the Node.js runtime reaches users (LIRANO_RUNTIME_DELIVERY):
#   in-bundle  the official Node.js build the runtime plan pins (fetched and
#              checked by scripts/pinned-node) is copied to Contents/Helpers/node
#              as it is, checked again against the plan, and its SHA-256 and
#              size are written into the bundle's desktop.json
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
    file(CHMOD "${helper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
    file(SHA256 "${helper}" digest)
    file(SIZE "${helper}" bytes)
    # Only the exact build the plan pins goes out, whatever put the file there.
    if(NOT bytes EQUAL NODE_BYTES OR NOT digest STREQUAL NODE_SHA256)
      file(REMOVE "${helper}")
      message(FATAL_ERROR "${node_file} (${bytes} bytes, sha256 ${digest}) is not the Node.js the runtime plan pins "
                          "(${NODE_BYTES} bytes, sha256 ${NODE_SHA256}); scripts/pinned-node fetches it")
    endif()
    string(JSON delivery ERROR_VARIABLE no_delivery GET "${profile}" node_delivery)
    if(no_delivery OR delivery STREQUAL "separate/v1")
      string(JSON profile SET "${profile}" node_delivery "\"bundle/v1\"")
    endif()
    string(JSON profile SET "${profile}" node_sha256 "\"${digest}\"")
    string(JSON profile SET "${profile}" node_bytes "${bytes}")
  endif()
  # The runtime's licence travels with the bundle in both deliveries (a
  # provisioned runtime gets a copy of it), unless the resources bring their own.
  get_filename_component(resources "${PROFILE}" DIRECTORY)
  if(NOT EXISTS "${resources}/Node-LICENSE.txt")
    file(COPY_FILE "${NODE_LICENSE}" "${CONTENTS}/Resources/Node-LICENSE.txt" ONLY_IF_DIFFERENT)
  endif()
  if(NOT DELIVERY STREQUAL "in-bundle")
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
# The pinned Node.js: the file the bundle carries and the tests run. (Build
# folders made before this took a path from the cache; it is no longer asked.)
unset(LIRANO_RUNTIME_NODE CACHE)
unset(LIRANO_RUNTIME_NODE_LICENSE CACHE)
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/pinned-node
  OUTPUT_VARIABLE LIRANO_RUNTIME_NODE OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE pinned)
if(NOT pinned EQUAL 0)
  message(FATAL_ERROR "scripts/pinned-node could not provide the pinned Node.js")
endif()
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/pinned-node --expected
  OUTPUT_VARIABLE expected OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE pinned)
if(NOT pinned EQUAL 0 OR NOT expected MATCHES "^([0-9]+) ([0-9a-f]+)$")
  message(FATAL_ERROR "scripts/pinned-node --expected gave '${expected}'")
endif()
set(LIRANO_RUNTIME_NODE_BYTES ${CMAKE_MATCH_1})
set(LIRANO_RUNTIME_NODE_SHA256 ${CMAKE_MATCH_2})
get_filename_component(node_bin "${LIRANO_RUNTIME_NODE}" DIRECTORY)
get_filename_component(node_root "${node_bin}" DIRECTORY)
set(LIRANO_RUNTIME_NODE_LICENSE "${node_root}/LICENSE")
# The Node.js that ships, for the tests that run the service: the bundle's own
# copy, or in the separate delivery the same build a first start provisions.
if(LIRANO_RUNTIME_DELIVERY STREQUAL "in-bundle")
  set(LIRANO_SHIPPED_NODE "${LIRANO_CONTENTS}/Helpers/node")
else()
  set(LIRANO_SHIPPED_NODE "${LIRANO_RUNTIME_NODE}")
endif()
# Runs after the resources are copied, so the generated desktop.json replaces the source one.
add_custom_command(TARGET lirano_bundle POST_BUILD
  COMMAND ${CMAKE_COMMAND}
    -DDELIVERY=${LIRANO_RUNTIME_DELIVERY}
    -DNODE=${LIRANO_RUNTIME_NODE}
    -DNODE_BYTES=${LIRANO_RUNTIME_NODE_BYTES}
    -DNODE_SHA256=${LIRANO_RUNTIME_NODE_SHA256}
    -DNODE_LICENSE=${LIRANO_RUNTIME_NODE_LICENSE}
    -DCONTENTS=${LIRANO_CONTENTS}
    -DPROFILE=${PROJECT_SOURCE_DIR}/resources/desktop.json
    -P ${CMAKE_CURRENT_LIST_DIR}/RuntimeDelivery.cmake
  COMMENT "Runtime delivery: ${LIRANO_RUNTIME_DELIVERY}"
  VERBATIM)
