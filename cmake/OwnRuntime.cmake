# cns_own_runtime(TARGET [CARD_LIBRARIES]): TARGET, a program or module that starts often,
# carries the C++ runtime itself, hidden; with CARD_LIBRARIES, KESTRO's and CNS's objects
# too, and --as-needed drops the shared libraries that then give it nothing. Each process
# pays for every shared library it loads: relocating libstdc++ alone takes 1.6 million
# instructions (0.7 ms), more than a PIN check on the card. Linux only (Windows keeps one
# runtime for every module, cmake/MingwRuntime.cmake), and not under the sanitizers, which
# want the shared runtime.
function(cns_own_runtime target)
  if(WIN32 OR CNS_SANITIZE OR CNS_FUZZ)
    return()
  endif()
  if(ARGN STREQUAL "CARD_LIBRARIES")
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:KESTRO> $<TARGET_OBJECTS:CNS>)
    target_link_libraries(${target} PRIVATE PkgConfig::PCSC)  # KESTRO's own
    target_link_options(${target} PRIVATE LINKER:--as-needed)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      # No search path, built or installed: the loader would look for libpcsclite and libc
      # in each of its folders first (some 100 failed opens, 6 % of a start).
      set_target_properties(${target} PROPERTIES SKIP_BUILD_RPATH ON
                            CNS_CARRIES_CARD_LIBRARIES ON)
    endif()
  endif()
  # What no code calls left out (of the runtime, a third), and the relative relocations
  # packed (DT_RELR): each start then reads and touches less of the file.
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                      LINKER:--exclude-libs,ALL LINKER:--gc-sections
                      LINKER:-z,pack-relative-relocs)
endfunction()
