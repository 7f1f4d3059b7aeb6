# cmake -DINPUT=<file> -DOUTPUT=<list> -P embed_bytes.cmake
# Writes the bytes of INPUT as "0x..," literals.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "${bytes}\n")
