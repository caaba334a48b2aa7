# The base library: allocation, containers, texts, codecs, identifiers, files,
# logging and the cooperative runtime. Every flat source file of src/Libs/ belongs
# to it except the WebAssembly engine, the PID algorithm and the Kalman filter,
# which are components of their own.
file(GLOB OVEX_BASE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/OLog/*.cpp)
list(FILTER OVEX_BASE_SOURCES EXCLUDE REGEX "/Libs/(Wasm[^/]*|PID2|Predict_EKF)\\.cpp$")
list(APPEND OVEX_BASE_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/portability.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Linux/SystemRoot.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Linux/SysfsGpio.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Libs/Linux/StatusLed.cpp)

add_library(ovex_base STATIC ${OVEX_BASE_SOURCES})
target_link_libraries(ovex_base PUBLIC ovex_includes)
# The digests (defined in Encryption.cmake) serve the identifiers and MD5_HashToString.
target_link_libraries(ovex_base PUBLIC ovex_digest)
# Random identifiers come from libuuid, included as <uuid/uuid.h> (its pkg-config
# include folder would put a second "uuid.h" on the path). The dependency-free
# build, whose target has no libuuid, draws them from getrandom instead.
if(OVEX_DEPENDENCY_FREE_ONLY)
  target_compile_definitions(ovex_base PRIVATE OVEX_NO_LIBUUID=1)
else()
  find_library(OVEX_LIBUUID uuid REQUIRED)
  target_link_libraries(ovex_base PUBLIC ${OVEX_LIBUUID})
endif()
