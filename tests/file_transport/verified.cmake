tarvik_add_test(verified_files_tests
  SOURCES verified_files_test.cpp desktop_save_test.cpp
  LIBS app)
