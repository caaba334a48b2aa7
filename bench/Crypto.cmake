# Throughput of our crc32, SHA-256 and AES-256-CBC beside zlib and OpenSSL's libcrypto.
# Run: cmake -S . -B /tmp/build-bench -G Ninja -DOVEX_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release \
#        && ninja -C /tmp/build-bench crypto_bench && /tmp/build-bench/bench/crypto_bench
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)
add_executable(crypto_bench ${CMAKE_CURRENT_LIST_DIR}/crypto_bench.cpp)
target_link_libraries(crypto_bench PRIVATE ovex_encryption ZLIB::ZLIB OpenSSL::Crypto benchmark::benchmark)
