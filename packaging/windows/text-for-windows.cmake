# Copies a UTF-8 text file for Windows readers: lines end in CR LF, and a byte order mark tells
# older Notepads that the text is UTF-8.
# cmake -DIN=FILE -DOUT=FILE -P text-for-windows.cmake
file(READ ${IN} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
string(ASCII 239 187 191 bom)
file(WRITE ${OUT} "${bom}${text}")
