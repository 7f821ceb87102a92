# Files compiled into the program. Later pages and scripts add their lines here.
set(tamsel_ui_dir ${CMAKE_CURRENT_SOURCE_DIR}/ui)
