# Writes a C++ source that holds a file's bytes: -DINPUT= -DOUTPUT= -DNAME=
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" length)
math(EXPR size "${length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}" "#include <cstddef>\nnamespace cns::sim {\nextern const unsigned char ${NAME}[];\nextern const std::size_t ${NAME}Size;\nconst unsigned char ${NAME}[] = {${bytes}};\nconst std::size_t ${NAME}Size = ${size};\n}\n")
