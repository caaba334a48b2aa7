# The I/O board's firmware updater (the bootloader client, its image and list parsers).
add_library(ovex_quellix_bootloader STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Quellix/Bootloader/QuellixBootloaderClient.cpp)
target_link_libraries(ovex_quellix_bootloader PUBLIC ovex_base ovex_digest ovex_json ovex_comvalue ovex_wcomdevice ovex_httpclient)
