# Extension bundles, made by tools/bundles/make_bundle.py with python and openssl.
ovex_add_test(NAME BundleCheck_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/BundleCheck_test.cpp LIBS ovex_bundles)
