# Firmware images compiled into the program: a build-time input, none by
# default (the embedded-update offers then stay hidden). Name two ".ufw"
# files, loader and application, separated by a semicolon:
#   -DLUMO_EMBED_FIRMWARE="/path/loader.ufw;/path/app.ufw"
# Each is packed with gzip at configure time and unpacked by the program with
# zlib. Never point this at test-made images: the program offers them to
# every device it connects to.
set(LUMO_EMBED_FIRMWARE "" CACHE STRING "loader.ufw;application.ufw to embed (empty: none)")

function(lumo_embed_firmware target)
  if(LUMO_EMBED_FIRMWARE STREQUAL "")
    return()
  endif()
  list(LENGTH LUMO_EMBED_FIRMWARE count)
  if(NOT count EQUAL 2)
    message(FATAL_ERROR "LUMO_EMBED_FIRMWARE takes two files: loader.ufw;application.ufw")
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded_firmware)
  file(MAKE_DIRECTORY ${out_dir})
  set(text "// Generated from LUMO_EMBED_FIRMWARE; do not edit.\n")
  foreach(name loader application)
    if(name STREQUAL "loader")
      list(GET LUMO_EMBED_FIRMWARE 0 file)
      set(var kEmbeddedLoader)
    else()
      list(GET LUMO_EMBED_FIRMWARE 1 file)
      set(var kEmbeddedApplication)
    endif()
    get_filename_component(file ${file} ABSOLUTE)
    file(SIZE ${file} unpacked)
    file(ARCHIVE_CREATE OUTPUT ${out_dir}/${name}.gz PATHS ${file} FORMAT raw COMPRESSION GZip)
    file(SIZE ${out_dir}/${name}.gz packed)
    file(READ ${out_dir}/${name}.gz hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND text "static const uint8_t ${var}Bytes[] = {${bytes}};\n")
    string(APPEND text "static const MocFirmware::EmbeddedData ${var}{${unpacked}u, ${packed}u, ${var}Bytes};\n")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  endforeach()
  file(WRITE ${out_dir}/EmbeddedFirmware.inc "${text}")
  target_compile_definitions(${target} PRIVATE
    LUMO_EMBEDDED_FIRMWARE_SOURCE="${out_dir}/EmbeddedFirmware.inc")
endfunction()
