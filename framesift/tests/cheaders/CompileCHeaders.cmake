# Compiles each public C header alone, as C99 and as C11, with every warning an error:
# the flat APIs must stay usable from C. Run by CTest with
#   -DCC=<C compiler> -DHEADERS=<header;...> -DINCLUDES=<folder;...> -DWORK=<scratch folder>
file(MAKE_DIRECTORY ${WORK})
set(_flags)
foreach(dir ${INCLUDES})
  list(APPEND _flags -I${dir})
endforeach()
set(_failed)
foreach(header ${HEADERS})
  string(MAKE_C_IDENTIFIER ${header} _id)
  set(_source ${WORK}/${_id}.c)
  # One declaration besides the header: ISO C wants a translation unit that is not empty.
  file(WRITE ${_source} "#include \"${header}\"\nint ${_id}_included;\n")
  foreach(std c99 c11)
    execute_process(COMMAND ${CC} -std=${std} -pedantic -Wall -Wextra -Wstrict-prototypes -Werror -fsyntax-only
                            ${_flags} ${_source}
                    RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
    if(_result EQUAL 0)
      message(STATUS "${header} (${std}): compiles")
    else()
      message("${header} (${std}) does not compile as C:\n${_out}")
      list(APPEND _failed "${header} (${std})")
    endif()
  endforeach()
endforeach()
if(_failed)
  message(FATAL_ERROR "public headers that do not compile as C: ${_failed}")
endif()
