# A DLL that no module imports, so that it is loaded only when used: crypt32, which the
# certificate backend loads at the first decode. -DOBJDUMP= -DDLL= -DMODULES="a.exe;b.dll"
foreach(module IN LISTS MODULES)
  execute_process(COMMAND ${OBJDUMP} -p ${module} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "DLL Name: ")
    message(FATAL_ERROR "cannot read the imports of ${module}")
  endif()
  string(TOLOWER "${out}" out)
  if(out MATCHES "dll name: ${DLL}\n")
    message(FATAL_ERROR "${module} imports ${DLL}: every process would load it at start")
  endif()
endforeach()
