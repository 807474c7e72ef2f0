# The program's own artwork: menu, tray and logo images under
# <datadir>/quorvin/images and the application icon in <datadir>/pixmaps.
# Every image is drawn as SVG; the names the program asks for as .png are
# rendered from those SVGs at build time.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(QUORVIN_IMAGE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/images)
set(QUORVIN_IMAGE_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/images)
set(QUORVIN_PNG_SIZE 128)

# Installed as drawn, and rendered to PNG ("disks" is both: the tray looks it
# up by name in the images directory, the about window reads disks.png).
set(QUORVIN_SVG_IMAGES disks drive-harddisk disk-usage-analyzer)
set(QUORVIN_PNG_IMAGES disks locked unlocked media-optical settings)

function(quorvin_render_png source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVIN_IMAGE_BUILD_DIR}
    COMMAND ${RSVG_CONVERT} -w ${QUORVIN_PNG_SIZE} -h ${QUORVIN_PNG_SIZE} -o ${output} ${source}
    DEPENDS ${source}
    COMMENT "Rendering ${output}")
endfunction()

set(QUORVIN_RENDERED_IMAGES)

foreach(name ${QUORVIN_PNG_IMAGES})
  quorvin_render_png(${QUORVIN_IMAGE_DIR}/${name}.svg ${QUORVIN_IMAGE_BUILD_DIR}/${name}.png)
  list(APPEND QUORVIN_RENDERED_IMAGES ${QUORVIN_IMAGE_BUILD_DIR}/${name}.png)
endforeach()
quorvin_render_png(${CMAKE_CURRENT_SOURCE_DIR}/quorvin.svg ${QUORVIN_IMAGE_BUILD_DIR}/quorvin.png)
add_custom_target(quorvin_images ALL DEPENDS ${QUORVIN_RENDERED_IMAGES} ${QUORVIN_IMAGE_BUILD_DIR}/quorvin.png)

foreach(name ${QUORVIN_SVG_IMAGES})
  install(FILES ${QUORVIN_IMAGE_DIR}/${name}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvin/images COMPONENT images)
endforeach()
install(FILES ${QUORVIN_RENDERED_IMAGES} DESTINATION ${CMAKE_INSTALL_DATADIR}/quorvin/images COMPONENT images)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/quorvin.svg ${QUORVIN_IMAGE_BUILD_DIR}/quorvin.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/pixmaps COMPONENT images)
