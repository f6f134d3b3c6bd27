# The test variant: programs for tests and benchmarks only, built when TAVRIN_TEST_VARIANT is ON (off by default),
# into the same build directory as the shipped `tavrin`, which contains none of this, reads only its compiled-in
# configuration and refuses --automation.
#
#   tavrin-test       the window executable that accepts --automation (WebKitWebDriver) and whose compiled-in
#                     configuration points every remote endpoint at loopback (tavrin-test.conf.json: the update
#                     endpoints and the account service on port 9 of 127.0.0.1, where nothing answers), so no test
#                     start looks up an outside host. When the environment variable TAVRIN_TEST_CONFIG names a
#                     JSON file, that file is merged over it (RFC 7396 merge patch: objects merge, other values
#                     replace, null deletes), so a harness can name loopback stand-ins on ports it picked, e.g.
#                       {"plugins": {"updater": {"endpoints": ["https://127.0.0.1:4711/version.json"],
#                                                "pubkey": "<Base64 of a test minisign public key file>"}},
#                        "test": {"caFile": "/tmp/x/ca.pem"}}
#                     The "test" section exists only here: "caFile" is a PEM file of certificate authorities
#                     that the updater trusts in place of the system's.
#   tavrin-test-next  the same program whose compiled-in version has its patch number raised by one: a newer
#                     build to serve as an update package.
#   tavrin-bench      the same program with the benchmark commands added (bench/), for bench/*.js and the
#                     end-to-end event tests.
#
# Build: TAVRIN_TEST_VARIANT=ON BUILD_DIR=... bash scripts/build.sh (scripts/test.sh does this); e2e tests start
# it with startApp({ env: { TAVRIN_TEST_CONFIG: file } }) (tests/e2e/harness.js, whose default it is).
#
# The programs link the shipped shell library; their own context object defines build_context and
# is_test_variant, so the library's is never pulled from the archive, and their configuration blob replaces the
# library's the same way.
option(TAVRIN_TEST_VARIANT "Also build the test variant programs" OFF)
if(NOT TAVRIN_TEST_VARIANT)
  return()
endif()

file(READ ${CONFIG_JSON} shipped_config_text)
set(loopback "127.0.0.1:9")
string(JSON config_text SET "${shipped_config_text}" plugins updater endpoints
       "[\"https://${loopback}/latest/version.json\", \"https://${loopback}/download/version.json\"]")
string(JSON config_text SET "${config_text}" account baseUrl "\"http://${loopback}\"")
string(JSON config_version GET "${config_text}" version)
if(NOT config_version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "the configured version ${config_version} is not major.minor.patch")
endif()
math(EXPR next_patch "${CMAKE_MATCH_3} + 1")
set(TAVRIN_NEXT_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${next_patch}")
string(JSON next_config_text SET "${config_text}" version "\"${TAVRIN_NEXT_VERSION}\"")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CONFIG_JSON})

# One configuration blob per program: <name>.conf.json compiled in as text with a terminating NUL.
function(test_config_blob name text)
  set(json ${CMAKE_BINARY_DIR}/${name}.conf.json)
  set(blob ${CMAKE_BINARY_DIR}/config_blob_${name}.S)
  file(WRITE ${json} "${text}\n")
  file(WRITE ${blob}
    "    .section .rodata\n    .global tavrin_config_json\ntavrin_config_json:\n"
    "    .incbin \"${json}\"\n    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n")
  set_source_files_properties(${blob} PROPERTIES OBJECT_DEPENDS ${json})
endfunction()
test_config_blob(tavrin-test "${config_text}")
test_config_blob(tavrin-next "${next_config_text}")

add_executable(tavrin-test src/app/main.cpp src/shell/context.cpp ${CMAKE_BINARY_DIR}/config_blob_tavrin-test.S)
add_executable(tavrin-test-next src/app/main.cpp src/shell/context.cpp ${CMAKE_BINARY_DIR}/config_blob_tavrin-next.S)
add_executable(tavrin-bench bench/bench_main.cpp bench/bench_commands.cpp src/shell/context.cpp
               ${CMAKE_BINARY_DIR}/config_blob_tavrin-test.S)
foreach(variant tavrin-test tavrin-test-next tavrin-bench)
  target_compile_definitions(${variant} PRIVATE TAVRIN_TEST_VARIANT)
  target_link_libraries(${variant} PRIVATE tavrin_shell)
endforeach()
