# cmake -DSOURCE=FILE -DTARGET=FILE -P to_crlf.cmake: TARGET is SOURCE with CRLF line ends.
file(READ ${SOURCE} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TARGET} "${text}")
