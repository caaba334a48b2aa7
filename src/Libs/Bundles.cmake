# Extension bundles: the ZIP reader (the one module over libzip), the checks of a
# bundle file and what needs no service (identity, versions, page points).
pkg_check_modules(OVEX_LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(ovex_bundles STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Bundles/BundleZip.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Bundles/BundleCheck.cpp)
target_link_libraries(ovex_bundles PUBLIC ovex_base ovex_json ovex_comkey)
target_link_libraries(ovex_bundles PRIVATE PkgConfig::OVEX_LIBZIP)
