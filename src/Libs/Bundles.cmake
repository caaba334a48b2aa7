# Extension bundles: the ZIP reader (the one module over libzip), the checks of a
# bundle file, the registry with its start-up scan and the channel
# "STRING(Bundles)" with its uploads.
pkg_check_modules(OVEX_LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(ovex_bundles STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Bundles/BundleZip.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Bundles/BundleCheck.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Bundles/Bundles.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Bundles/BundlesChannel.cpp)
target_link_libraries(ovex_bundles PUBLIC ovex_base ovex_json ovex_comkey)
target_link_libraries(ovex_bundles PRIVATE PkgConfig::OVEX_LIBZIP)
# The registry hands a bundle's assets to the front panel, the logic and the MCU
# services; the channel is gated by the owner record and moves files through the
# file-transfer client.
target_link_libraries(ovex_bundles PUBLIC ovex_oledservice ovex_logics ovex_wasmmcuservice ovex_wcomsession
  ovex_ownertrust ovex_kiteclient)
