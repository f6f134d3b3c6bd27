# The window executable: the page build, its packing into the executable, the shell and its programs.
# Included from the top-level CMakeLists.txt when TAVRIN_SHELL is on.
enable_language(ASM)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
find_program(NPX npx REQUIRED)

# The page: vite writes into the build directory, so several build directories never share an output.
set(UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
file(GLOB_RECURSE UI_SOURCES CONFIGURE_DEPENDS ${UI_DIR}/src/*)
list(FILTER UI_SOURCES EXCLUDE REGEX "\\.test\\.js$")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/ui-dist.stamp
  COMMAND ${NPX} vite build --outDir ${UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui-dist.stamp
  WORKING_DIRECTORY ${UI_DIR}
  DEPENDS ${UI_SOURCES} ${UI_DIR}/index.html ${UI_DIR}/vite.config.js ${UI_DIR}/svelte.config.js
          ${UI_DIR}/package-lock.json
  COMMENT "Building the page"
  VERBATIM)

# The page and the four font faces, Brotli-compressed into the executable.
add_executable(tavrin-pack-assets tools/pack_assets.cpp)
target_link_libraries(tavrin-pack-assets PRIVATE PkgConfig::BROTLIENC Threads::Threads)
set(FONT_DIR /usr/share/fonts/truetype/jetbrains-mono)
set(FONT_ARGS)
set(FONT_FILES)
foreach(face Regular Italic Bold BoldItalic)
  list(APPEND FONT_ARGS /fonts/JetBrainsMonoNerdFont-${face}.ttf=${FONT_DIR}/JetBrainsMono-${face}.ttf)
  list(APPEND FONT_FILES ${FONT_DIR}/JetBrainsMono-${face}.ttf)
endforeach()
# The Nerd Font symbols, a face of the same family limited to their code points by the stylesheet.
set(NERD_SYMBOLS ${UI_DIR}/node_modules/@azurity/pure-nerd-font/PureNerdFont.woff2)
list(APPEND FONT_ARGS /fonts/NerdFontSymbols.woff2=${NERD_SYMBOLS})
list(APPEND FONT_FILES ${NERD_SYMBOLS})
set(PACKED_DIR ${CMAKE_BINARY_DIR}/packed)
add_custom_command(
  OUTPUT ${PACKED_DIR}/packed_assets.S ${PACKED_DIR}/packed_assets.cpp ${PACKED_DIR}/packed_assets.bin
  COMMAND tavrin-pack-assets ${PACKED_DIR} ${UI_DIST} ${FONT_ARGS}
  DEPENDS tavrin-pack-assets ${CMAKE_BINARY_DIR}/ui-dist.stamp ${FONT_FILES}
  COMMENT "Packing the page"
  VERBATIM)
set_source_files_properties(${PACKED_DIR}/packed_assets.S PROPERTIES OBJECT_DEPENDS ${PACKED_DIR}/packed_assets.bin)

# The configuration, compiled in as text with a terminating NUL.
set(CONFIG_JSON ${CMAKE_SOURCE_DIR}/config/tavrin.conf.json)
file(WRITE ${CMAKE_BINARY_DIR}/config_blob.S
  "    .section .rodata\n    .global tavrin_config_json\ntavrin_config_json:\n"
  "    .incbin \"${CONFIG_JSON}\"\n    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n")
set_source_files_properties(${CMAKE_BINARY_DIR}/config_blob.S PROPERTIES OBJECT_DEPENDS ${CONFIG_JSON})

add_library(tavrin_shell STATIC
  src/app/app_main.cpp
  src/shell/acl.cpp
  src/shell/asset_scheme.cpp
  src/shell/automation.cpp
  src/shell/bridge.cpp
  src/shell/bridge_script.cpp
  src/shell/context.cpp
  src/shell/event_queue.cpp
  src/shell/plugins.cpp
  src/shell/shell.cpp
  src/shell/updater_plugin.cpp
  src/shell/window.cpp
  ${PACKED_DIR}/packed_assets.S
  ${PACKED_DIR}/packed_assets.cpp
  ${CMAKE_BINARY_DIR}/config_blob.S
)
target_compile_options(tavrin_shell PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra>)
target_link_libraries(tavrin_shell PUBLIC tavrin_core tavrin_updater PkgConfig::WEBKIT PkgConfig::BROTLIDEC)

add_executable(tavrin src/app/main.cpp)
target_link_libraries(tavrin PRIVATE tavrin_shell)
include(src/shell/test_variant.cmake)

# Programs for the end-to-end tests and the benchmarks (the window programs they start are the test variant's).
add_executable(tavrin-process-windows tests/e2e/process_windows.c)
target_link_libraries(tavrin-process-windows PRIVATE PkgConfig::X11)
add_executable(bench-minimal-webview bench/minimal_webview.cpp)
target_link_libraries(bench-minimal-webview PRIVATE PkgConfig::WEBKIT)
