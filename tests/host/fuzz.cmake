# Bounded fuzzing of the manifest parser (the host-native manifest_fuzz built by the host tools).
add_test(NAME manifest_fuzz
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run-fuzz.sh ${HOST_TOOLS_DIR}/manifest_fuzz
          ${CMAKE_CURRENT_LIST_DIR}/fuzz-corpus 200000)
set_tests_properties(manifest_fuzz PROPERTIES ENVIRONMENT "${WAVELO_TEST_ENV}" TIMEOUT 300
                     SKIP_RETURN_CODE 77)
