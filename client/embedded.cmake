# Files compiled into the program. Later pages and scripts add their lines here.
set(tamsel_ui_dir ${CMAKE_CURRENT_SOURCE_DIR}/ui)

# The bridge script injected at the top of every page.
tamsel_embed(tamsel_app bridgeScriptFiles
  BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/app
  FILES ${CMAKE_CURRENT_SOURCE_DIR}/src/app/bridge.js)

# The interface pages, assembled from their sources under ui/page into
# ${tamsel_ui_out_dir}: index.html, onboarding.html and assets/logo.png,
# listed in ${tamsel_ui_files} (paths relative to that folder).
set(tamsel_ui_out_dir ${CMAKE_CURRENT_BINARY_DIR}/ui)
set(tamsel_ui_files index.html onboarding.html assets/logo.png)
file(GLOB_RECURSE tamsel_ui_sources CONFIGURE_DEPENDS
  ${tamsel_ui_dir}/page/*.html ${tamsel_ui_dir}/page/*.files ${tamsel_ui_dir}/page/*.css ${tamsel_ui_dir}/page/*.js)
list(TRANSFORM tamsel_ui_files PREPEND ${tamsel_ui_out_dir}/ OUTPUT_VARIABLE tamsel_ui_outputs)
add_custom_command(
  OUTPUT ${tamsel_ui_outputs}
  COMMAND ${CMAKE_COMMAND} -DUI_DIR=${tamsel_ui_dir} -DOUT_DIR=${tamsel_ui_out_dir} -P ${tamsel_ui_dir}/assemble.cmake
  DEPENDS ${tamsel_ui_sources} ${tamsel_ui_dir}/assemble.cmake ${tamsel_ui_dir}/assets/logo.png
  COMMENT "Assembling the interface pages"
  VERBATIM)
add_custom_target(tamsel_ui ALL DEPENDS ${tamsel_ui_outputs})

# The interface files written to the "ui" folder at every start, in the order
# they are written; names are relative to TAMSEL_UI_BASE.
set(TAMSEL_UI_BASE ${tamsel_ui_out_dir})
set(TAMSEL_UI_FILES
  ${TAMSEL_UI_BASE}/assets/logo.png
  ${TAMSEL_UI_BASE}/index.html
  ${TAMSEL_UI_BASE}/onboarding.html)
tamsel_embed(tamsel_app embeddedUiFiles BASE_DIR ${TAMSEL_UI_BASE} FILES ${TAMSEL_UI_FILES})

# The interface host's page script: chrome.webview over the host's socket,
# served before the bridge script.
set(tamsel_app_dir ${CMAKE_CURRENT_SOURCE_DIR}/src/app)
tamsel_embed(tamsel_app embeddedHostScripts BASE_DIR ${tamsel_app_dir} FILES ${tamsel_app_dir}/ui_host_page.js)
