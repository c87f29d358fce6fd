tarvik_add_test(partial_files_tests
  SOURCES file_test_helpers.h partial_store_test.cpp capturing_storage_test.cpp
  LIBS app)
