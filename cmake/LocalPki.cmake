# Generates the local root and the "localhost" certificate of the local service
# into the build tree. Keys are never committed; they are made on first build.
find_program(OPENSSL_EXE openssl REQUIRED)
set(MORVEX_LOCAL_ROOT_PEM "${MORVEX_PKI_DIR}/root.pem")
set(MORVEX_LOCAL_CERT_PEM "${MORVEX_PKI_DIR}/localhost.pem")
set(MORVEX_LOCAL_KEY_PEM "${MORVEX_PKI_DIR}/localhost-key.pem")
add_custom_command(
  OUTPUT "${MORVEX_LOCAL_ROOT_PEM}" "${MORVEX_LOCAL_CERT_PEM}" "${MORVEX_LOCAL_KEY_PEM}"
  COMMAND "${CMAKE_SOURCE_DIR}/scripts/gen-local-pki.sh" "${MORVEX_PKI_DIR}"
  DEPENDS "${CMAKE_SOURCE_DIR}/scripts/gen-local-pki.sh"
  COMMENT "Generating the local service root and certificate"
  VERBATIM)
add_custom_target(local_pki ALL DEPENDS "${MORVEX_LOCAL_ROOT_PEM}" "${MORVEX_LOCAL_CERT_PEM}" "${MORVEX_LOCAL_KEY_PEM}")
