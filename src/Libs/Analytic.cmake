# The analytic uploader's helpers (the mail hash shared with the backup service).
add_library(ovex_analytic STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Analytic/OAS.cpp)
target_link_libraries(ovex_analytic PUBLIC ovex_base ovex_digest)
