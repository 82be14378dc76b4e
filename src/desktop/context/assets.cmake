# The embedded front-end: the desktop front-end's build (apps/desktop/dist) or, until it exists, a
# placeholder page, turned into a compiled-in table of Brotli-compressed files by a build-time tool.

add_executable(korvel_embed_assets "${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp")
target_link_libraries(korvel_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
korvel_warnings(korvel_embed_assets)

# With its packages installed (scripts/setup), the front-end is built from apps/desktop into the
# build tree whenever one of its sources changes; offline, from the installed packages alone.
set(korvel_frontend_source "${PROJECT_SOURCE_DIR}/apps/desktop")
set(korvel_frontend_dir "${PROJECT_SOURCE_DIR}/apps/desktop/dist")
if(EXISTS "${korvel_frontend_source}/node_modules/.bin/vite")
  set(korvel_frontend_dir "${CMAKE_CURRENT_BINARY_DIR}/frontend-dist")
  set(korvel_frontend_stamp "${CMAKE_CURRENT_BINARY_DIR}/frontend-dist.stamp")
  file(GLOB_RECURSE korvel_frontend_sources CONFIGURE_DEPENDS "${korvel_frontend_source}/src/*"
       "${korvel_frontend_source}/public/*" "${PROJECT_SOURCE_DIR}/apps/shared/*")
  add_custom_command(
    OUTPUT "${korvel_frontend_stamp}"
    COMMAND node_modules/.bin/tsc --noEmit -p .
    COMMAND node_modules/.bin/vite build --outDir "${korvel_frontend_dir}" --emptyOutDir --logLevel warn
    COMMAND "${CMAKE_COMMAND}" -E touch "${korvel_frontend_stamp}"
    WORKING_DIRECTORY "${korvel_frontend_source}"
    DEPENDS ${korvel_frontend_sources} "${korvel_frontend_source}/index.html" "${korvel_frontend_source}/package-lock.json"
            "${korvel_frontend_source}/vite.config.ts" "${korvel_frontend_source}/tsconfig.json"
            # The declaration the page takes the pager's capacity from.
            "${PROJECT_SOURCE_DIR}/src/domain/domain_error.hpp"
    COMMENT "Building the desktop front-end"
    VERBATIM)
  set(korvel_frontend_files "${korvel_frontend_stamp}")
else()
  if(NOT EXISTS "${korvel_frontend_dir}/index.html")
    message(WARNING "apps/desktop has no installed packages (run scripts/setup): the program carries a placeholder page")
    set(placeholder_source "${CMAKE_CURRENT_LIST_DIR}/placeholder")
    set(korvel_frontend_dir "${CMAKE_CURRENT_BINARY_DIR}/frontend-placeholder")
    configure_file("${placeholder_source}/index.html.in" "${korvel_frontend_dir}/index.html" @ONLY)
    configure_file("${placeholder_source}/assets/placeholder.js" "${korvel_frontend_dir}/assets/placeholder.js" COPYONLY)
  endif()
  file(GLOB_RECURSE korvel_frontend_files CONFIGURE_DEPENDS "${korvel_frontend_dir}/*")
endif()

set(korvel_asset_table "${CMAKE_CURRENT_BINARY_DIR}/embedded_asset_table.cpp")
add_custom_command(
  OUTPUT "${korvel_asset_table}"
  COMMAND korvel_embed_assets "${korvel_frontend_dir}" "${korvel_asset_table}"
  DEPENDS korvel_embed_assets ${korvel_frontend_files}
  COMMENT "Embedding the desktop front-end"
  VERBATIM)
# The table is a library of its own, with nothing to link: a generated source of korvel_desktop would
# wait for every library the layer links, and every file of the layer would wait for it.
add_library(korvel_frontend_assets STATIC "${korvel_asset_table}")
target_include_directories(korvel_frontend_assets PRIVATE "${PROJECT_SOURCE_DIR}/src")
korvel_warnings(korvel_frontend_assets)
target_link_libraries(korvel_desktop PRIVATE korvel_frontend_assets PkgConfig::BROTLI)
