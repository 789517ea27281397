# Writes a C++ source that holds a text file as a string constant.
#   cmake -DIN=<file> -DOUT=<.cpp> -DSYMBOL=<name> -P embed_text.cmake
file(READ "${IN}" text)
set(content "// Generated from ${IN}. Do not edit.\nextern const char ${SYMBOL}[];\nconst char ${SYMBOL}[] = R\"morvex_pem(${text})morvex_pem\";\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT "${old}" STREQUAL "${content}")
  file(WRITE "${OUT}" "${content}")
endif()
