# Files compiled into the program. Later pages and scripts add their lines here.
set(tamsel_ui_dir ${CMAKE_CURRENT_SOURCE_DIR}/ui)

# The bridge script injected at the top of every page.
tamsel_embed(tamsel_core bridgeScriptFiles
  BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/src/app
  FILES ${CMAKE_CURRENT_SOURCE_DIR}/src/app/bridge.js)
