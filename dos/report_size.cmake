# Reports the segments of a linked DOS executable from its linker symbols.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
foreach(name __code_bytes __data_file_bytes __bss_start __bss_end __heap_start __heap_end __stack_top)
  string(REGEX MATCH "([0-9a-fA-F]+) [aAtTdDbBrR] ${name}\n" found "${symbols}")
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()
math(EXPR data_bytes "${__bss_end}")
math(EXPR zeroed "${__bss_end} - ${__bss_start}")
math(EXPR heap "${__heap_end} - ${__heap_start}")
math(EXPR stack "${__stack_top} - ${__heap_end}")
math(EXPR code_left "65536 - ${__code_bytes}")
# What DOS must find free to load it, as the MZ header asks: the PSP, the
# image (code and initialised data) and the rest of the 64 KB data segment.
# The README quotes the figure in whole kilobytes, rounded up; the DOSBox
# tests run SYNMIR.EXE in exactly that much.
math(EXPR memory "256 + ${__code_bytes} + ${__data_file_bytes} + (65536 - ${__data_file_bytes}) / 16 * 16")
math(EXPR memory_kb "(${memory} + 1023) / 1024")
message(STATUS "${EXE}: code ${__code_bytes} bytes (${code_left} left of 64 KB); "
  "data ${data_bytes} bytes (${__data_file_bytes} initialised, ${zeroed} zeroed); "
  "heap ${heap} bytes; stack ${stack} bytes; loads in ${memory} bytes "
  "(${memory_kb} KB) of conventional memory")
