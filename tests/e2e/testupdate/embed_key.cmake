# Writes the test release key's public-key file into a header.
file(READ ${PUBLIC_KEY} text)
file(WRITE ${OUTPUT} "#pragma once\ninline constexpr const char* kTestUpdatePublicKey = R\"key(${text})key\";\n")
