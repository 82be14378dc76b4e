# The embedded front-end: the desktop front-end's build (apps/desktop/dist) or, until it exists, a
# placeholder page, turned into a compiled-in table of Brotli-compressed files by a build-time tool.

add_executable(korvel_embed_assets "${PROJECT_SOURCE_DIR}/tools/embed_assets.cpp")
target_link_libraries(korvel_embed_assets PRIVATE PkgConfig::BROTLI OpenSSL::Crypto)
korvel_warnings(korvel_embed_assets)

set(korvel_frontend_dir "${PROJECT_SOURCE_DIR}/apps/desktop/dist")
if(NOT EXISTS "${korvel_frontend_dir}/index.html")
  set(placeholder_source "${CMAKE_CURRENT_LIST_DIR}/placeholder")
  set(korvel_frontend_dir "${CMAKE_CURRENT_BINARY_DIR}/frontend-placeholder")
  configure_file("${placeholder_source}/index.html.in" "${korvel_frontend_dir}/index.html" @ONLY)
  configure_file("${placeholder_source}/assets/placeholder.js" "${korvel_frontend_dir}/assets/placeholder.js" COPYONLY)
endif()
file(GLOB_RECURSE korvel_frontend_files CONFIGURE_DEPENDS "${korvel_frontend_dir}/*")

set(korvel_asset_table "${CMAKE_CURRENT_BINARY_DIR}/embedded_asset_table.cpp")
add_custom_command(
  OUTPUT "${korvel_asset_table}"
  COMMAND korvel_embed_assets "${korvel_frontend_dir}" "${korvel_asset_table}"
  DEPENDS korvel_embed_assets ${korvel_frontend_files}
  COMMENT "Embedding the desktop front-end"
  VERBATIM)
target_sources(korvel_desktop PRIVATE "${korvel_asset_table}")
target_link_libraries(korvel_desktop PRIVATE PkgConfig::BROTLI)
