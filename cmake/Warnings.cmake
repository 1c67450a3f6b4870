# A high warning level for the project's own targets.
function(cns_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
    -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-qual -Wformat=2 -Wundef)
  if(CNS_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
