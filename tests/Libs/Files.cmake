# Files, folders, the file EEPROM and serial ports.
ovex_add_test(NAME File_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/File_test.cpp LIBS ovex_base TIMEOUT 300)
ovex_add_test(NAME Folder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Folder_test.cpp LIBS ovex_base)
ovex_add_test(NAME FileEEPROM_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/FileEEPROM_test.cpp LIBS ovex_base)
ovex_add_test(NAME Serial_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Serial_test.cpp LIBS ovex_base)
