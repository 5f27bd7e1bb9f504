wavelo_test(payload_test payload/manifest_test.cpp payload/bundle_test.cpp payload/crc32_test.cpp
            payload/installed_size_test.cpp)
wavelo_test(mutation_test payload/mutation_test.cpp)
