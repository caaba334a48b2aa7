# RSA keys (ComKey), certificates (ComPublicKey), private keys (ComPrivateKey)
# and the wrap key, with the built-in master record.
#
# The master record is a build input: OVEX_MASTER_RECORD names the file of the
# maker's record (591 bytes). Test and development builds default to the test
# master record, whose private half lives beside the tests; a device build must
# be given the maker's record.
set(OVEX_TEST_MASTER_RECORD ${CMAKE_SOURCE_DIR}/tests/Libs/wCom/Encryption/keys/master.public)
set(OVEX_MASTER_RECORD "" CACHE FILEPATH "The maker's master certificate record embedded as the trust anchor")
if(OVEX_MASTER_RECORD)
  set(ovex_master_record ${OVEX_MASTER_RECORD})
elseif(OVEX_DEVICE_BUILD)
  message(FATAL_ERROR "A device build needs -DOVEX_MASTER_RECORD=<the maker's master record>: "
                      "the test master record's private half is public")
else()
  set(ovex_master_record ${OVEX_TEST_MASTER_RECORD})
endif()
if(NOT EXISTS ${ovex_master_record})
  message(FATAL_ERROR "OVEX_MASTER_RECORD: ${ovex_master_record} does not exist")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ovex_master_record})
file(READ ${ovex_master_record} ovex_master_hex HEX)
string(LENGTH "${ovex_master_hex}" ovex_master_hex_length)
math(EXPR ovex_master_size "${ovex_master_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," ovex_master_bytes "${ovex_master_hex}")
set(ovex_master_source ${CMAKE_BINARY_DIR}/generated/ComPublicKey_MasterRecord.cpp)
file(CONFIGURE OUTPUT ${ovex_master_source} CONTENT
"// Generated from ${ovex_master_record}; do not edit.
#include \"wCom/Encryption/ComPublicKey_Master.h\"

const uint8_t g_ComPublicKey_MasterRecord[] = {${ovex_master_bytes}};
const size_t g_ComPublicKey_MasterRecordSize = ${ovex_master_size};
")

add_library(ovex_comkey STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Encryption/ComKey.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Encryption/ComPublicKey.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Encryption/ComPrivateKey.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/wCom/Encryption/wrap_key.cpp
  ${ovex_master_source})
target_link_libraries(ovex_comkey PUBLIC ovex_encryption ovex_base)
