# Networked relays: the catalog (checked by tools-independent python3 json),
# templates and values; the relay devices against tools/relays on loopback; the
# discovery scan in a private network namespace.
ovex_add_test(NAME ShellyDescriptor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellyDescriptor_test.cpp
  LIBS ovex_shelly_catalog)
ovex_add_test(NAME ShellyDevice_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellyDevice_test.cpp LIBS ovex_shelly
  TIMEOUT 240)
target_include_directories(ShellyDevice_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
ovex_add_test(NAME ShellyDiscovery_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellyDiscovery_test.cpp LIBS ovex_shelly
  TIMEOUT 240)
target_include_directories(ShellyDiscovery_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/Libs/wCom
  ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption)
if(COMMAND ovex_add_fuzz)
  ovex_add_fuzz(NAME shelly_identity_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellyIdentityFuzz.cpp
    LIBS ovex_shelly_catalog SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/identity)
  ovex_add_fuzz(NAME shelly_value_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellyValueFuzz.cpp
    LIBS ovex_shelly_catalog SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/body)
  ovex_add_fuzz(NAME shelly_template_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellyTemplateFuzz.cpp
    LIBS ovex_shelly_catalog SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/template)
  ovex_add_fuzz(NAME shelly_catalog_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/ShellyCatalogFuzz.cpp
    LIBS ovex_shelly_catalog SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/catalog)
endif()
