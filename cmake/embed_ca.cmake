# Turns the root certificate bundle into a C++ source with one byte array.
file(READ "${INPUT}" bundle_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bundle_bytes "${bundle_hex}")
string(LENGTH "${bundle_hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
file(WRITE "${OUTPUT}" "#include <cstddef>\nnamespace zenvra::platform::http {\nextern const unsigned char kRootCertificates[] = {${bundle_bytes}};\nextern const std::size_t kRootCertificatesSize = ${byte_count};\n}\n")
