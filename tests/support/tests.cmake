# The test platform itself: the prefixes start no crash debugger (in the 64-bit prefix too,
# through wow64_test).
wavelo_test(prefix_test support/prefix_test.cpp)
