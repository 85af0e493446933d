# ari_windows_text(SOURCE OUTPUT): a text file as Windows users open it in Notepad.
#
# SOURCE is UTF-8 with LF line ends, as every text of the project is kept; @PROJECT_VERSION@ in it
# becomes the version. OUTPUT gets CR LF line ends and starts with the UTF-8 byte order mark, so
# Notepad reads it as UTF-8 whatever the system's code page (without the mark older Notepads read
# it in the code page). Made at configure time; a change of SOURCE makes CMake configure again.
function(ari_windows_text source output)
  configure_file(${source} ${output}.lf @ONLY)
  # file(READ) gives the lines without their CR, whatever the file had.
  file(READ ${output}.lf text)
  string(REPLACE "\n" "\r\n" text "${text}")
  string(ASCII 239 187 191 byte_order_mark)
  file(WRITE ${output} "${byte_order_mark}${text}")
endfunction()
