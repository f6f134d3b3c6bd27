# The test variant: programs for tests only, built when TAVRIN_TEST_VARIANT is ON (off by default), into the
# same build directory as the shipped `tavrin`, which contains none of this and reads only its compiled-in
# configuration.
#
#   tavrin-test       the window executable whose configuration a test chooses at run time: when the
#                     environment variable TAVRIN_TEST_CONFIG names a JSON file, that file is merged over the
#                     compiled-in configuration (RFC 7396 merge patch: objects merge, other values replace, null
#                     deletes), so a harness can name loopback stand-ins on ports it picked, e.g.
#                       {"plugins": {"updater": {"endpoints": ["https://127.0.0.1:4711/version.json"],
#                                                "pubkey": "<Base64 of a test minisign public key file>"}},
#                        "test": {"caFile": "/tmp/x/ca.pem"}}
#                     The "test" section exists only here: "caFile" is a PEM file of certificate authorities
#                     that the updater trusts in place of the system's.
#   tavrin-test-next  the same program whose compiled-in version has its patch number raised by one: a newer
#                     build to serve as an update package.
#
# Build: TAVRIN_TEST_VARIANT=ON BUILD_DIR=... bash scripts/build.sh (scripts/test.sh does this); e2e tests start
# it with startApp({ binary: 'tavrin-test', env: { TAVRIN_TEST_CONFIG: file } }) (tests/e2e/harness.js).
#
# Both programs link the shipped shell library; their own context object defines build_context, so the
# library's is never pulled from the archive, and tavrin-test-next's configuration blob replaces the
# library's the same way.
option(TAVRIN_TEST_VARIANT "Also build the test variant programs" OFF)
if(NOT TAVRIN_TEST_VARIANT)
  return()
endif()

file(READ ${CONFIG_JSON} config_text)
string(JSON config_version GET "${config_text}" version)
if(NOT config_version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the configured version ${config_version} is not major.minor.patch")
endif()
math(EXPR next_patch "${CMAKE_MATCH_3} + 1")
set(TAVRIN_NEXT_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${next_patch}")
string(JSON next_config_text SET "${config_text}" version "\"${TAVRIN_NEXT_VERSION}\"")
set(NEXT_CONFIG_JSON ${CMAKE_BINARY_DIR}/tavrin-next.conf.json)
file(WRITE ${NEXT_CONFIG_JSON} "${next_config_text}\n")
file(WRITE ${CMAKE_BINARY_DIR}/config_blob_next.S
  "    .section .rodata\n    .global tavrin_config_json\ntavrin_config_json:\n"
  "    .incbin \"${NEXT_CONFIG_JSON}\"\n    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n")
set_source_files_properties(${CMAKE_BINARY_DIR}/config_blob_next.S PROPERTIES OBJECT_DEPENDS ${NEXT_CONFIG_JSON})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CONFIG_JSON})

add_executable(tavrin-test src/app/main.cpp src/shell/context.cpp)
add_executable(tavrin-test-next src/app/main.cpp src/shell/context.cpp ${CMAKE_BINARY_DIR}/config_blob_next.S)
foreach(variant tavrin-test tavrin-test-next)
  target_compile_definitions(${variant} PRIVATE TAVRIN_TEST_VARIANT)
  target_link_libraries(${variant} PRIVATE tavrin_shell)
endforeach()
