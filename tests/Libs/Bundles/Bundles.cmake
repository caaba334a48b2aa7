# Extension bundles, made by tools/bundles/make_bundle.py with python and openssl.
ovex_add_test(NAME BundleCheck_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/BundleCheck_test.cpp LIBS ovex_bundles)
ovex_add_test(NAME Bundles_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/Bundles_test.cpp LIBS ovex_bundles ovex_coresessions)
add_dependencies(Bundles_test wasmmcu_fixtures)
target_compile_definitions(Bundles_test PRIVATE OVEX_WASMMCU_FIXTURE_DIR="${CMAKE_BINARY_DIR}/tests/Libs/WasmMcu/fixtures")
ovex_add_test(NAME BundlesChannel_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/BundlesChannel_test.cpp
  LIBS ovex_bundles ovex_coresessions)
add_dependencies(BundlesChannel_test wasmmcu_fixtures)
target_compile_definitions(BundlesChannel_test PRIVATE OVEX_WASMMCU_FIXTURE_DIR="${CMAKE_BINARY_DIR}/tests/Libs/WasmMcu/fixtures")
if(COMMAND ovex_add_fuzz)
  # The bundle reader takes archives from outside (downloads, the data folder).
  ovex_add_fuzz(NAME bundles_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/BundlesFuzz.cpp LIBS ovex_bundles
    SEED_DIRS ${CMAKE_CURRENT_LIST_DIR}/seeds/bundles_fuzz)
endif()
