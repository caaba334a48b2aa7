# Fuzz targets of the firmware updater's parsers: bootloader messages, .tfw images, the host's list.
ovex_add_fuzz(NAME bootloader_message_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/BootloaderMessageFuzz.cpp
  LIBS ovex_quellix_bootloader SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/bootloader_message_fuzz)
ovex_add_fuzz(NAME tfw_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/TfwFuzz.cpp
  LIBS ovex_quellix_bootloader SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/tfw_fuzz)
ovex_add_fuzz(NAME firmware_list_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/FirmwareListFuzz.cpp
  LIBS ovex_quellix_bootloader SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/firmware_list_fuzz)
