# Writes the trusted root certificates into a C++ source file at build time.
# -DOUT=<file.cpp> -DINPUTS=<pem>|<pem>...
string(REPLACE "|" ";" inputs "${INPUTS}")
set(pem "")
foreach(f ${inputs})
  file(READ "${f}" text)
  string(APPEND pem "${text}\n")
endforeach()
if(pem MATCHES "\\)morvex_roots\"")
  message(FATAL_ERROR "root bundle contains the literal delimiter")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated at build time from: ${INPUTS}\n"
  "#include <cstddef>\n"
  "namespace morvex::transport {\n"
  "extern const char kEmbeddedRoots[];\n"
  "extern const std::size_t kEmbeddedRootsSize;\n"
  "const char kEmbeddedRoots[] = R\"morvex_roots(${pem})morvex_roots\";\n"
  "const std::size_t kEmbeddedRootsSize = sizeof(kEmbeddedRoots) - 1;\n"
  "}  // namespace morvex::transport\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
