# The service registry: services with their configuration files, life cycle by
# the enabled flag, the registry session and the gate of every service request.
add_library(ovex_services STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Services/Service.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Services/Services.cpp)
target_link_libraries(ovex_services PUBLIC ovex_base ovex_json ovex_comvalue ovex_commessage ovex_ownertrust
  ovex_wcomsession)
