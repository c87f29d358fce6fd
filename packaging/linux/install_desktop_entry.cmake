# Run at install time (install(CODE) in ../CMakeLists.txt, given TARVIK_DESKTOP_TEMPLATE,
# TARVIK_DESKTOP_OUTPUT, TARVIK_BINDIR and TARVIK_DATADIR): writes the desktop entry with the path
# of the program as installed under this prefix, which is only known now (`cmake --install
# --prefix` may give another than the configured one).
set(program "${CMAKE_INSTALL_PREFIX}/${TARVIK_BINDIR}/tarvik")
# The entry's Exec is a command line: a path with a space or a reserved character is quoted, with
# " ` $ and \ escaped inside the quotes; as the value is a string, each \ is then doubled.
if(program MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
  foreach(reserved "\\" "\"" "`" "$")
    string(REPLACE "${reserved}" "\\${reserved}" program "${program}")
  endforeach()
  string(REPLACE "\\" "\\\\" program "\"${program}\"")
endif()
set(TARVIK_PROGRAM "${program}")
configure_file("${TARVIK_DESKTOP_TEMPLATE}" "${TARVIK_DESKTOP_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TARVIK_DATADIR}/applications" TYPE FILE
     FILES "${TARVIK_DESKTOP_OUTPUT}")
